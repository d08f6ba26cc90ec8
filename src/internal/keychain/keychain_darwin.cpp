// The macOS keychain (Security framework): generic passwords by service and account.
#if defined(__APPLE__)

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <vector>

#include "internal/text/format.h"
#include "internal/keychain/keychain.h"

namespace keychain {

namespace {

// Owns one Core Foundation reference.
template <class T>
class CFRef {
 public:
  explicit CFRef(T ref = nullptr) : ref_(ref) {}
  ~CFRef() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  CFRef(const CFRef&) = delete;
  CFRef& operator=(const CFRef&) = delete;
  T get() const { return ref_; }
  T* out() { return &ref_; }

 private:
  T ref_;
};

CFStringRef makeString(const std::string& s) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()),
                                 static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

std::string toStdString(CFStringRef s) {
  if (s == nullptr) return "";
  CFIndex len = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::vector<char> buf(static_cast<size_t>(len));
  if (!CFStringGetCString(s, buf.data(), len, kCFStringEncodingUTF8)) return "";
  return buf.data();
}

base::Error statusError(const char* op, OSStatus status) {
  CFRef<CFStringRef> msg(SecCopyErrorMessageString(status, nullptr));
  std::string text = toStdString(msg.get());
  if (text.empty()) text = "error";
  return base::Errorf("keychain: %s: %s (%d)", op, text, static_cast<int>(status));
}

// A query for one generic password by service and account.
CFMutableDictionaryRef baseQuery(const std::string& service, const std::string& account) {
  CFMutableDictionaryRef q = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFRef<CFStringRef> svc(makeString(service));
  CFRef<CFStringRef> acc(makeString(account));
  CFDictionarySetValue(q, kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(q, kSecAttrService, svc.get());
  CFDictionarySetValue(q, kSecAttrAccount, acc.get());
  return q;
}

class SecurityKeychain : public KeychainAccess {
 public:
  base::Result<std::string> Get(const std::string& service, const std::string& account) override {
    CFRef<CFMutableDictionaryRef> q(baseQuery(service, account));
    CFDictionarySetValue(q.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(q.get(), kSecMatchLimit, kSecMatchLimitOne);
    CFRef<CFTypeRef> result;
    OSStatus st = SecItemCopyMatching(q.get(), result.out());
    if (st == errSecItemNotFound) return base::Fail(ErrNotFound());
    if (st != errSecSuccess) return base::Fail(statusError("lookup", st));
    if (result.get() == nullptr || CFGetTypeID(result.get()) != CFDataGetTypeID()) return std::string();
    auto data = static_cast<CFDataRef>(result.get());
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<size_t>(CFDataGetLength(data)));
  }

  base::Error Set(const std::string& service, const std::string& account, const std::string& value) override {
    CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(value.data()),
                                       static_cast<CFIndex>(value.size())));
    CFRef<CFMutableDictionaryRef> q(baseQuery(service, account));
    CFRef<CFMutableDictionaryRef> attrs(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(attrs.get(), kSecValueData, data.get());
    OSStatus st = SecItemUpdate(q.get(), attrs.get());
    if (st == errSecItemNotFound) {
      CFDictionarySetValue(q.get(), kSecValueData, data.get());
      st = SecItemAdd(q.get(), nullptr);
    }
    if (st != errSecSuccess) return statusError("store", st);
    return {};
  }

  base::Error Remove(const std::string& service, const std::string& account) override {
    CFRef<CFMutableDictionaryRef> q(baseQuery(service, account));
    OSStatus st = SecItemDelete(q.get());
    if (st == errSecSuccess || st == errSecItemNotFound) return {};
    return statusError("remove", st);
  }
};

}  // namespace

std::shared_ptr<KeychainAccess> NewSystemKeychain() { return std::make_shared<SecurityKeychain>(); }

}  // namespace keychain

#endif  // __APPLE__
