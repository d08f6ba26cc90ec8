// The jq engine (libjq), opened on first use.
extern "C" {  // jq.h of 1.6 has no C++ guard
#include <jq.h>
}

#include "internal/dynlib/forward.h"

namespace {

#define PLX_JQ_FUNCTIONS(X)        \
  X(jq_compile_args, 3)            \
  X(jq_get_error_message, 1)       \
  X(jq_get_exit_code, 1)           \
  X(jq_halted, 1)                  \
  X(jq_init, 0)                    \
  X(jq_next, 1)                    \
  X(jq_set_attr, 3)                \
  X(jq_set_debug_cb, 3)            \
  X(jq_set_error_cb, 3)            \
  X(jq_set_input_cb, 3)            \
  X(jq_set_nomem_handler, 3)       \
  X(jq_start, 3)                   \
  X(jq_teardown, 1)                \
  X(jv_array, 0)                   \
  X(jv_array_append, 2)            \
  X(jv_array_get, 2)               \
  X(jv_array_length, 1)            \
  X(jv_array_sized, 1)             \
  X(jv_copy, 1)                    \
  X(jv_dump_string, 2)             \
  X(jv_false, 0)                   \
  X(jv_free, 1)                    \
  X(jv_get_kind, 1)                \
  X(jv_invalid, 0)                 \
  X(jv_invalid_get_msg, 1)         \
  X(jv_invalid_has_msg, 1)         \
  X(jv_null, 0)                    \
  X(jv_number, 1)                  \
  X(jv_number_value, 1)            \
  X(jv_object, 0)                  \
  X(jv_object_iter, 1)             \
  X(jv_object_iter_key, 2)         \
  X(jv_object_iter_next, 2)        \
  X(jv_object_iter_valid, 2)       \
  X(jv_object_iter_value, 2)       \
  X(jv_object_set, 3)              \
  X(jv_parse_sized, 2)             \
  X(jv_string, 1)                  \
  X(jv_string_length_bytes, 1)     \
  X(jv_string_sized, 2)            \
  X(jv_string_value, 1)            \
  X(jv_true, 0)

PLX_DYNLIB_TABLE(PLX_JQ_FUNCTIONS)

}  // namespace

namespace base::dynlib {
Library& Jq() {
  // The engine runs in a forked child: everything is bound before the fork.
  // Never destroyed; see dynlib.h.
  static Library& lib = *new Library("libjq.so.1", kSymbols, Binding::Now);
  return lib;
}
}  // namespace base::dynlib

// A failed call gives 0: no state, not valid, the invalid kind.
#define PLX_DYNLIB_LIB ::base::dynlib::Jq
#define PLX_DYNLIB_FAIL 0
PLX_JQ_FUNCTIONS(PLX_DYNLIB_FORWARD)
