// The Secret Service client (libsecret with glib), opened on first use.
#if !defined(__APPLE__)

#include <libsecret/secret.h>

#include <cstdarg>

#include "internal/dynlib/forward.h"

namespace {

// The attribute-list functions are variadic; they are served by the
// library's own table forms (…v_sync with a hash table of attributes).
#define PLX_SECRET_FUNCTIONS(X)      \
  X(secret_attributes_buildv, 2)     \
  X(secret_password_lookupv_sync, 4) \
  X(secret_password_storev_sync, 7)  \
  X(secret_password_clearv_sync, 4)  \
  X(secret_password_free, 1)         \
  X(g_hash_table_unref, 1)           \
  X(g_error_free, 1)

PLX_DYNLIB_TABLE(PLX_SECRET_FUNCTIONS)

}  // namespace

namespace base::dynlib {
Library& Secret() {
  // Never destroyed; see dynlib.h.
  static Library& lib = *new Library("libsecret-1.so.0", kSymbols);
  return lib;
}
}  // namespace base::dynlib

#define PLX_DYNLIB_LIB ::base::dynlib::Secret
#define PLX_DYNLIB_FAIL 0

PLX_DYNLIB_FORWARD(secret_password_free, 1)
PLX_DYNLIB_FORWARD(g_error_free, 1)

namespace {

template <class F>
F real(std::size_t index) {
  return reinterpret_cast<F>(::base::dynlib::Secret().Symbol(index));
}

bool ready() {
  auto& lib = ::base::dynlib::Secret();
  return lib.Ready() || !lib.Load();
}

// The attributes of a NULL-terminated name/value list, or nullptr.
GHashTable* attributes(const SecretSchema* schema, va_list va) {
  return real<decltype(&::secret_attributes_buildv)>(k_secret_attributes_buildv)(schema, va);
}

void release(GHashTable* table) { real<decltype(&::g_hash_table_unref)>(k_g_hash_table_unref)(table); }

}  // namespace

extern "C" gchar*(secret_password_lookup_sync)(const SecretSchema* schema, GCancellable* cancellable,
                                               GError** error, ...) {
  if (!ready()) return nullptr;
  va_list va;
  va_start(va, error);
  GHashTable* attrs = attributes(schema, va);
  va_end(va);
  if (attrs == nullptr) return nullptr;
  gchar* pw = real<decltype(&::secret_password_lookupv_sync)>(k_secret_password_lookupv_sync)(schema, attrs,
                                                                                              cancellable, error);
  release(attrs);
  return pw;
}

extern "C" gboolean(secret_password_store_sync)(const SecretSchema* schema, const gchar* collection,
                                                const gchar* label, const gchar* password,
                                                GCancellable* cancellable, GError** error, ...) {
  if (!ready()) return FALSE;
  va_list va;
  va_start(va, error);
  GHashTable* attrs = attributes(schema, va);
  va_end(va);
  if (attrs == nullptr) return FALSE;
  gboolean ok = real<decltype(&::secret_password_storev_sync)>(k_secret_password_storev_sync)(
      schema, attrs, collection, label, password, cancellable, error);
  release(attrs);
  return ok;
}

extern "C" gboolean(secret_password_clear_sync)(const SecretSchema* schema, GCancellable* cancellable,
                                                GError** error, ...) {
  if (!ready()) return FALSE;
  va_list va;
  va_start(va, error);
  GHashTable* attrs = attributes(schema, va);
  va_end(va);
  if (attrs == nullptr) return FALSE;
  gboolean ok =
      real<decltype(&::secret_password_clearv_sync)>(k_secret_password_clearv_sync)(schema, attrs, cancellable, error);
  release(attrs);
  return ok;
}

#endif  // !__APPLE__
