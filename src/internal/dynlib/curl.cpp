// libcurl, opened on first use.
#include <curl/curl.h>

#include <cstdarg>

#include "internal/dynlib/forward.h"

namespace {

#define PLX_CURL_FUNCTIONS(X)      \
  X(curl_global_init, 1)           \
  X(curl_easy_init, 0)             \
  X(curl_easy_cleanup, 1)          \
  X(curl_easy_reset, 1)            \
  X(curl_easy_strerror, 1)         \
  X(curl_easy_setopt, 0)           \
  X(curl_easy_getinfo, 0)          \
  X(curl_multi_init, 0)            \
  X(curl_multi_cleanup, 1)         \
  X(curl_multi_add_handle, 2)      \
  X(curl_multi_remove_handle, 2)   \
  X(curl_multi_perform, 2)         \
  X(curl_multi_poll, 5)            \
  X(curl_multi_info_read, 2)       \
  X(curl_multi_setopt, 0)          \
  X(curl_multi_strerror, 1)        \
  X(curl_slist_append, 2)          \
  X(curl_slist_free_all, 1)

PLX_DYNLIB_TABLE(PLX_CURL_FUNCTIONS)

}  // namespace

namespace base::dynlib {
Library& Curl() {
  // Never destroyed; see dynlib.h.
  static Library& lib = *new Library("libcurl.so.4", kSymbols);
  return lib;
}
}  // namespace base::dynlib

#define PLX_DYNLIB_LIB ::base::dynlib::Curl
#define PLX_DYNLIB_FAIL CURLE_FAILED_INIT

PLX_DYNLIB_FORWARD(curl_global_init, 1)
PLX_DYNLIB_FORWARD(curl_easy_init, 0)
PLX_DYNLIB_FORWARD(curl_easy_cleanup, 1)
PLX_DYNLIB_FORWARD(curl_easy_reset, 1)
PLX_DYNLIB_FORWARD(curl_easy_strerror, 1)
PLX_DYNLIB_FORWARD(curl_slist_append, 2)
PLX_DYNLIB_FORWARD(curl_slist_free_all, 1)
#undef PLX_DYNLIB_FAIL
#define PLX_DYNLIB_FAIL CURLM_INTERNAL_ERROR
PLX_DYNLIB_FORWARD(curl_multi_init, 0)
PLX_DYNLIB_FORWARD(curl_multi_cleanup, 1)
PLX_DYNLIB_FORWARD(curl_multi_add_handle, 2)
PLX_DYNLIB_FORWARD(curl_multi_remove_handle, 2)
PLX_DYNLIB_FORWARD(curl_multi_perform, 2)
PLX_DYNLIB_FORWARD(curl_multi_poll, 5)
PLX_DYNLIB_FORWARD(curl_multi_info_read, 2)
PLX_DYNLIB_FORWARD(curl_multi_strerror, 1)

// The option setters take one argument whose type follows the option's number
// range: long, object pointer, function pointer, curl_off_t or blob pointer.
namespace {

bool isOffT(long option) { return option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB; }
bool isLong(long option) { return option < CURLOPTTYPE_OBJECTPOINT; }

}  // namespace

// curl's option enums are int-sized and promote to themselves, so va_start
// after one is well defined; clang warns about any enum there.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  auto& lib = ::base::dynlib::Curl();
  if (!lib.Ready() && lib.Load()) return CURLE_FAILED_INIT;
  auto real = reinterpret_cast<CURLcode (*)(CURL*, CURLoption, ...)>(lib.Symbol(k_curl_easy_setopt));
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (isLong(option)) {
    rc = real(handle, option, va_arg(ap, long));
  } else if (isOffT(option)) {
    rc = real(handle, option, va_arg(ap, curl_off_t));
  } else {
    rc = real(handle, option, va_arg(ap, void*));  // data, callback or blob pointer
  }
  va_end(ap);
  return rc;
}

extern "C" CURLMcode(curl_multi_setopt)(CURLM* handle, CURLMoption option, ...) {
  auto& lib = ::base::dynlib::Curl();
  if (!lib.Ready() && lib.Load()) return CURLM_INTERNAL_ERROR;
  auto real = reinterpret_cast<CURLMcode (*)(CURLM*, CURLMoption, ...)>(lib.Symbol(k_curl_multi_setopt));
  va_list ap;
  va_start(ap, option);
  CURLMcode rc;
  if (isLong(option)) {
    rc = real(handle, option, va_arg(ap, long));
  } else if (isOffT(option)) {
    rc = real(handle, option, va_arg(ap, curl_off_t));
  } else {
    rc = real(handle, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every information item is written through one pointer argument.
extern "C" CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
  auto& lib = ::base::dynlib::Curl();
  if (!lib.Ready() && lib.Load()) return CURLE_FAILED_INIT;
  auto real = reinterpret_cast<CURLcode (*)(CURL*, CURLINFO, ...)>(lib.Symbol(k_curl_easy_getinfo));
  va_list ap;
  va_start(ap, info);
  CURLcode rc = real(handle, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}
