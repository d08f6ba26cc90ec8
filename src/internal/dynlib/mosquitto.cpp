// The MQTT client library (libmosquitto), opened on first use.
#include <mosquitto.h>

#include "internal/dynlib/forward.h"

namespace {

#define PLX_MOSQUITTO_FUNCTIONS(X)             \
  X(mosquitto_lib_init, 0)                     \
  X(mosquitto_new, 3)                          \
  X(mosquitto_destroy, 1)                      \
  X(mosquitto_strerror, 1)                     \
  X(mosquitto_threaded_set, 2)                 \
  X(mosquitto_int_option, 3)                   \
  X(mosquitto_void_option, 3)                  \
  X(mosquitto_username_pw_set, 3)              \
  X(mosquitto_will_set_v5, 7)                  \
  X(mosquitto_connect_async, 4)                \
  X(mosquitto_disconnect_v5, 3)                \
  X(mosquitto_loop, 3)                         \
  X(mosquitto_publish_v5, 8)                   \
  X(mosquitto_subscribe_v5, 6)                 \
  X(mosquitto_connect_v5_callback_set, 2)      \
  X(mosquitto_disconnect_v5_callback_set, 2)   \
  X(mosquitto_publish_v5_callback_set, 2)      \
  X(mosquitto_subscribe_v5_callback_set, 2)    \
  X(mosquitto_message_v5_callback_set, 2)      \
  X(mosquitto_log_callback_set, 2)             \
  X(mosquitto_property_read_int16, 4)

PLX_DYNLIB_TABLE(PLX_MOSQUITTO_FUNCTIONS)

}  // namespace

namespace base::dynlib {
Library& Mosquitto() {
  // Never destroyed; see dynlib.h.
  static Library& lib = *new Library("libmosquitto.so.1", kSymbols);
  return lib;
}
}  // namespace base::dynlib

#define PLX_DYNLIB_LIB ::base::dynlib::Mosquitto
#define PLX_DYNLIB_FAIL MOSQ_ERR_UNKNOWN
PLX_MOSQUITTO_FUNCTIONS(PLX_DYNLIB_FORWARD)
