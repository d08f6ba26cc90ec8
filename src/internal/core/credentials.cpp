/*
 * Seals secrets under a key made for one credential id and keeps them as strings in one JSON file.
 * A write seals the value, takes the configuration lock, reloads the file, changes one entry and
 * stores the whole map again; a read loads the file without the lock and opens one entry. The
 * credential id goes into both the key and the authenticated data, so an entry copied under
 * another id does not open. The API-key functions compute the id and the wrap secret from the user
 * id alone.
 */
#include "internal/core/credentials.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <string_view>

#include "internal/sys/file.h"
#include "internal/text/format.h"
#include "internal/json/json.h"
#include "internal/build/build_config.h"
#include "internal/core/config.h"
#include "internal/core/lock.h"
#include "internal/validate/atomicwrite.h"

namespace core {

namespace {

// Format parameters of the sealed values: changing one makes existing files unreadable.
constexpr std::string_view kWrapPrefix = build::config::kCredentialWrapPrefix;
constexpr std::string_view kKdfSalt = "plovex-cli credential v1.";
constexpr std::string_view kKdfInfoPrefix = "plovex-cli/aesgcm:";
// The lengths are pinned so that an edit adding or dropping a character stops the build.
static_assert(kWrapPrefix.size() == 19, "the wrap prefix is 19 bytes");
static_assert(kKdfSalt.size() == 25, "the key-derivation salt is 25 bytes");
static_assert(kKdfInfoPrefix.size() == 18, "the key-derivation info prefix is 18 bytes");

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// DecryptSecret compares this field exactly, so a value sealed under any other version text is
// refused.
constexpr const char* kSealVersion = "v1";

using Key = std::array<unsigned char, kKeySize>;

// Wipes the key when it goes out of scope.
struct KeyGuard {
  Key key{};
  // A plain memset just before the end of a lifetime may be optimised away; OPENSSL_cleanse is
  // not.
  ~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// ---- base64url without padding ----

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64URLEncode(std::string_view in) {
  std::string out;
  // The exact unpadded length, rounded up: 1 byte gives 2 characters, 2 give 3, and the 12-byte
  // nonce gives 16.
  out.reserve((in.size() * 4 + 2) / 3);
  size_t i = 0;
  // Goes through unsigned char because a negative char would sign-extend and flood the upper bits
  // of the group.
  auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
    out += kB64[v & 63];
  }
  // The last one or two bytes are padded with zero bits, which the decoder insists on. The single
  // byte 0x4D gives the 6-bit values 19 and 16, that is "TQ", with four zero bits at the end.
  if (size_t rest = in.size() - i; rest == 1) {
    unsigned v = byte(i) << 16;
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
  } else if (rest == 2) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
  }
  return out;
}

// Returns -1 for '=' too, so padded text is refused.
int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Decodes unpadded base64url; nullopt on any character outside the alphabet,
// an impossible length or non-zero trailing bits.
std::optional<std::string> base64URLDecode(std::string_view in) {
  // One leftover character carries 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = b64Value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6 | static_cast<unsigned>(v)) & 0xffffff;
    bits += 6;
    // At most 6 bits wait from earlier characters, so each new one completes one byte or none. For
    // "TQ", T leaves 19 with 6 bits; Q makes 19 * 64 + 16 = 1232 with 12 bits, and 1232 >> 4 is
    // 77, or 0x4D.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // Unused trailing bits must be zero, so every text has one decoding only.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// ---- key derivation ----

// HKDF-SHA-256(ikm = wrap secret, salt, info = prefix + credential id) → 32 bytes.
bool deriveKey(const std::string& wrapSecret, const std::string& credentialID, Key& key) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context keeps its own reference to the algorithm, so this one is dropped before the null
  // check and neither path leaks it.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
  // The parameters below only point at this string, so it has to live until the derivation is
  // done. The id "apikey:42" gives "plovex-cli/aesgcm:apikey:42".
  std::string info = std::string(kKdfInfoPrefix) + credentialID;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(wrapSecret.data()), wrapSecret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kKdfSalt.data()), kKdfSalt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  bool ok = EVP_KDF_derive(ctx, key.data(), key.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// EncryptSecret uses the result only to test for emptiness; the key is derived from the untrimmed
// secret, so surrounding blanks do matter there.
std::string trimBlanks(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// ---- the credential file ----

using CredentialMap = std::map<std::string, std::string>;

base::Result<CredentialMap> loadCredentials(const Env& env) {
  auto data = base::ReadFile(GetCredentialsPath(env));
  if (!data) {
    // A missing file is an empty store, which lets the first write start from nothing. Other read
    // errors must go up: taken as empty, they would let the next save replace every stored entry.
    if (base::IsNotExist(data.error())) return CredentialMap{};
    return base::Fail(data.error());
  }
  auto v = base::ParseJson(*data);
  if (!v) return base::Fail(base::Errorf("parse credentials: %w", v.error()));
  CredentialMap out;
  if (v->is_null()) return out;
  if (!v->is_object()) {
    return base::Fail(base::Errorf("parse credentials: %w", base::Error::New("not a JSON object")));
  }
  for (const auto& [id, sealed] : v->items()) {
    // A null entry is dropped and so vanishes at the next save, while one value of another type
    // fails the whole load and keeps the callers from rewriting the file.
    if (sealed.is_null()) continue;
    if (!sealed.is_string()) {
      return base::Fail(base::Errorf("parse credentials: %w", base::Errorf("value of %q is not a string", id)));
    }
    out[id] = sealed.get<std::string>();
  }
  return out;
}

// Replaces the whole file, so the map must come from a load made under the same lock. Callers
// already hold that lock; taking it again in the same thread only raises its depth count.
base::Error saveCredentials(const Env& env, const CredentialMap& creds) {
  auto lock = LockConfig(env);
  if (!lock) return lock.error();
  PLX_TRY(base::MkdirAll(GetConfigDir(env), 0700));
  std::string path = GetCredentialsPath(env);
  if (creds.empty()) {
    ::unlink(path.c_str());  // a failure to delete is ignored
  } else {
    base::Json obj = base::Json::object();
    for (const auto& [id, sealed] : creds) obj[id] = sealed;
    PLX_TRY(validate::AtomicWrite(path, base::MarshalJson(obj, base::JsonOptions{.indent = 2, .escapeHTML = true}), 0600,
                                 validate::Links::WriteTarget));
  }
  // Every writer holds the lock: a temporary file seen now lost its writer.
  if (lock->Held()) validate::RemoveStaleTemporaries(path, validate::Links::WriteTarget);
  return {};
}

// Storing and reading must build the same id, since it is the map key and also part of the
// encryption. Another prefix would leave existing entries unfindable.
std::string apiKeyCredentialID(const std::string& userID) { return "apikey:" + userID; }

}  // namespace

const base::Error& ErrCredentialDecrypt() {
  static const base::Error err = base::Error::New("credential decrypt failed");
  return err;
}

const base::Error& ErrCredentialNotFound() {
  static const base::Error err = base::Error::New("credential not found");
  return err;
}

std::string WrapSecretFromUserID(const std::string& userID) {
  std::string input = std::string(kWrapPrefix) + userID;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) {
    // High half first, so the byte 0xA7 becomes "a7".
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  OPENSSL_cleanse(digest, sizeof digest);
  return out;
}

base::Result<std::string> EncryptSecret(const std::string& plaintext, const std::string& wrapSecret,
                                        const std::string& credentialID) {
  if (trimBlanks(wrapSecret).empty() || credentialID.empty()) {
    return base::Fail(base::Error::New("missing wrap secret or credential id"));
  }
  KeyGuard k;
  if (!deriveKey(wrapSecret, credentialID, k.key)) return base::Fail(base::Error::New("derive key failed"));

  // The same secret and id give the same key each time, and GCM breaks down when a nonce repeats
  // under one key, hence new random bytes for each call.
  unsigned char nonce[kNonceSize];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return base::Fail(base::Error::New("read random nonce failed"));

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // GCM ciphertext is as long as the plaintext, and the tag follows it. A 20-byte secret takes 36
  // bytes, or 48 characters, and the full sealed text is 3 + 16 + 1 + 48 = 68 characters.
  std::string sealed(plaintext.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  int len = 0;
  int total = 0;
  // The order matters: the nonce length is set before the nonce itself, and the associated data,
  // marked by a null output pointer, goes in before the plaintext. The chain stops at the first
  // failure.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k.key.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(credentialID.data()),
                              static_cast<int>(credentialID.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), out + total, &len) == 1;
  total += len;
  // The tag exists only after the final step. It lands right behind the ciphertext, where
  // DecryptSecret cuts it off.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + total) == 1;
  if (!ok || static_cast<size_t>(total) != plaintext.size()) return base::Fail(base::Error::New("encrypt failed"));

  std::string_view nonceView(reinterpret_cast<const char*>(nonce), sizeof nonce);
  return std::string(kSealVersion) + "." + base64URLEncode(nonceView) + "." + base64URLEncode(sealed);
}

base::Result<std::string> DecryptSecret(const std::string& sealed, const std::string& wrapSecret,
                                        const std::string& credentialID) {
  auto fail = [] { return base::Fail(ErrCredentialDecrypt()); };
  size_t d1 = sealed.find('.');
  // A missing first dot carries npos into d2, so one test covers both. The base64url alphabet has
  // no dot, which makes the split unambiguous.
  size_t d2 = d1 == std::string::npos ? d1 : sealed.find('.', d1 + 1);
  if (d2 == std::string::npos || sealed.find('.', d2 + 1) != std::string::npos) return fail();
  if (std::string_view(sealed).substr(0, d1) != kSealVersion) return fail();
  auto nonce = base64URLDecode(std::string_view(sealed).substr(d1 + 1, d2 - d1 - 1));
  auto data = base64URLDecode(std::string_view(sealed).substr(d2 + 1));
  // Exactly a tag's worth of data is valid, being a sealed empty string; anything shorter would
  // wrap the subtraction for ctLen.
  if (!nonce || !data || nonce->size() != kNonceSize || data->size() < kTagSize) return fail();

  KeyGuard k;
  if (!deriveKey(wrapSecret, credentialID, k.key)) return fail();

  size_t ctLen = data->size() - kTagSize;
  const auto* ct = reinterpret_cast<const unsigned char*>(data->data());
  std::string plain(ctLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // Mirrors the steps of EncryptSecret with the same associated data. The expected tag has to be
  // set before the final call, which compares it.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k.key.data(),
                               reinterpret_cast<const unsigned char*>(nonce->data())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(credentialID.data()),
                              static_cast<int>(credentialID.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, ct, static_cast<int>(ctLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<unsigned char*>(ct + ctLen)) == 1;
  int total = len;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), out + total, &len) == 1;  // checks the tag
  if (!ok) {
    // The buffer already holds decrypted but unauthenticated bytes, so it is wiped and the caller
    // gets only the error.
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail();
  }
  return plain;
}

std::string GetCredentialsPath(const Env& env) {
  std::string dir = GetConfigDir(env);
  if (!dir.empty() && dir.back() == '/') return dir + "credentials";
  return dir + "/credentials";
}

base::Error PutEncryptedCredential(const Env& env, const std::string& credentialID, const std::string& value,
                                   const std::string& wrapSecret) {
  // Sealing comes before locking, so bad input fails without touching the file and the lock is
  // held for less time.
  auto sealed = EncryptSecret(value, wrapSecret, credentialID);
  if (!sealed) return sealed.error();
  // Held from the load through the save; otherwise two writers could load the same map and the
  // later save would lose the other's entry.
  auto lock = LockConfig(env);
  if (!lock) return lock.error();
  auto creds = loadCredentials(env);
  if (!creds) return creds.error();
  (*creds)[credentialID] = std::move(*sealed);
  return saveCredentials(env, *creds);
}

base::Result<std::string> GetEncryptedCredential(const Env& env, const std::string& credentialID, const std::string& wrapSecret) {
  auto creds = loadCredentials(env);
  if (!creds) return base::Fail(creds.error());
  auto it = creds->find(credentialID);
  if (it == creds->end() || it->second.empty()) {
    return base::Fail(base::Errorf("%w: %s", ErrCredentialNotFound(), credentialID));
  }
  // An entry that exists but does not open gives ErrCredentialDecrypt, which lets callers tell a
  // wrong secret from a missing entry.
  return DecryptSecret(it->second, wrapSecret, credentialID);
}

// Needs no wrap secret because nothing is opened, so an entry that no longer decrypts can still be
// removed.
base::Error DeleteEncryptedCredential(const Env& env, const std::string& credentialID) {
  auto lock = LockConfig(env);
  if (!lock) return lock.error();
  auto creds = loadCredentials(env);
  if (!creds) return creds.error();
  creds->erase(credentialID);
  return saveCredentials(env, *creds);
}

base::Error PutEncryptedAPIKey(const Env& env, const std::string& userID, const std::string& apiKey) {
  return PutEncryptedCredential(env, apiKeyCredentialID(userID), apiKey, WrapSecretFromUserID(userID));
}

// Recomputes the id and secret that PutEncryptedAPIKey used, so the two must stay in step.
base::Result<std::string> GetEncryptedAPIKey(const Env& env, const std::string& userID) {
  return GetEncryptedCredential(env, apiKeyCredentialID(userID), WrapSecretFromUserID(userID));
}

}  // namespace core
