/*
 * Makes a self-signed authority and a server certificate signed by its key, in memory with
 * OpenSSL, then writes both and the server key as PEM files. The authority must come first, since
 * the server certificate takes its issuer name and key identifier from it. The authority's private
 * key is never written out, so it is gone once the call returns.
 */
#include "fakes/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>

namespace fakes {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Builds the extension from OpenSSL's configuration text. The public key must already be set on
// `cert`, because the value "hash" is computed from it.
bool addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed whether or not adding worked.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `cn`, signed by `issuerKey` (self-signed when
// `issuer` is null), valid from an hour ago for a day.
CertPtr makeCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuerKey,
                 const std::string& altNames) {
  CertPtr cert(X509_new(), X509_free);
  X509* x = cert.get();
  // Versions count from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : x;
  bool ok = addExt(x, signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    ok = ok && addExt(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExt(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Copies the issuer's subject key identifier, so this fails if the authority was made without
    // one.
    ok = ok && addExt(x, signer, NID_authority_key_identifier, "keyid:always") &&
         addExt(x, signer, NID_basic_constraints, "CA:FALSE") &&
         addExt(x, signer, NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (!ok || X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) cert.reset();
  return cert;
}

// Writes the certificate, or the key when `cert` is null. The key is not encrypted, so no
// passphrase is needed to load it.
bool writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  BIO* out = BIO_new_file(path.c_str(), "w");
  if (out == nullptr) return false;
  bool ok = cert != nullptr ? PEM_write_bio_X509(out, cert) == 1
                            : PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  BIO_free(out);
  return ok;
}

}  // namespace

base::Result<TestCerts> MakeTestCerts(const std::string& dir, const std::string& altNames) {
  KeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!caKey || !key) return base::Fail(base::Error::New("cannot make test keys"));
  CertPtr ca = makeCert(caKey.get(), "plovex test authority", 1, nullptr, nullptr, "");
  if (!ca) return base::Fail(base::Error::New("cannot make the test authority"));
  CertPtr server = makeCert(key.get(), "plovex test broker", 2, ca.get(), caKey.get(), altNames);
  if (!server) return base::Fail(base::Error::New("cannot make the test server certificate " + altNames));
  TestCerts out{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  // Stops at the first failure; files already written stay in `dir`.
  if (!writePem(out.CAFile, ca.get(), nullptr) || !writePem(out.CertFile, server.get(), nullptr) ||
      !writePem(out.KeyFile, nullptr, key.get())) {
    return base::Fail(base::Error::New("cannot write test certificates to " + dir));
  }
  return out;
}

}  // namespace fakes
