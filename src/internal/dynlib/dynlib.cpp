#include "internal/dynlib/dynlib.h"

#include <dlfcn.h>

#include <string>

namespace base::dynlib {

Library::Library(const char* soname, std::span<const char* const> symbols, Binding binding)
    : soname_(soname), binding_(binding), names_(symbols), slots_(symbols.size(), nullptr) {}

Error Library::Load() {
  if (Ready()) return {};
  std::call_once(once_, [this] {
    const std::string prefix = std::string("load ") + soname_;
    // Local binding: the library's symbols serve only our forwarders, and a
    // library loaded twice (tests that also link it) stays one copy.
    const int mode = (binding_ == Binding::Now ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL;
    void* handle = ::dlopen(soname_, mode);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      err_ = Error::New(prefix + ": " + (why != nullptr ? why : "cannot open the library"));
      return;
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
      ::dlerror();
      void* sym = ::dlsym(handle, names_[i]);
      if (sym == nullptr) {
        const char* why = ::dlerror();
        err_ = Error::New(prefix + ": " + (why != nullptr ? why : std::string("no symbol ") + names_[i]));
        ::dlclose(handle);
        return;
      }
      slots_[i] = sym;
    }
    ready_.store(true, std::memory_order_release);  // the handle stays open for the process
  });
  return err_;
}

}  // namespace base::dynlib
