#include "internal/auth/uuid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

#include "internal/text/format.h"

namespace auth {

base::Result<std::string> NewRequestID() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    unsigned long code = ERR_get_error();
    char buf[256] = {0};
    ERR_error_string_n(code, buf, sizeof buf);
    return base::Fail(base::Errorf("generate request ID: %w", base::Error::New(buf)));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace auth
