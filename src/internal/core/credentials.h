// The encrypted credential file: "credentials" in the configuration
// directory, a JSON object from credential id to sealed value.
//
// A sealed value is "v1." + base64url(nonce) + "." + base64url(ciphertext ||
// tag), AES-256-GCM with the credential id as associated data, under a key
// derived (HKDF-SHA-256) from a wrap secret and the credential id. The wrap
// secret of an API key is computed from the user id at run time.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/core/env.h"

namespace core {

// The sentinel "credential decrypt failed": any malformed, tampered or
// foreign sealed value. Found through wrapping with Error::Is.
const base::Error& ErrCredentialDecrypt();
// The sentinel "credential not found"; GetEncryptedCredential wraps it as
// "credential not found: <id>".
const base::Error& ErrCredentialNotFound();

// SHA-256 of the build's wrap prefix followed by the user id, as 64 lowercase
// hex characters. Never stored.
std::string WrapSecretFromUserID(const std::string& userID);

// Seals `plaintext` with a fresh random nonce. Fails with "missing wrap secret
// or credential id" when either is empty (the wrap secret after trimming blanks).
base::Result<std::string> EncryptSecret(const std::string& plaintext, const std::string& wrapSecret,
                                        const std::string& credentialID);
// Opens a sealed value; every failure is ErrCredentialDecrypt().
base::Result<std::string> DecryptSecret(const std::string& sealed, const std::string& wrapSecret,
                                        const std::string& credentialID);

// GetConfigDir(env) + "/credentials".
std::string GetCredentialsPath(const Env& env);

// Seals `value` and stores it under `credentialID` (replacing an old entry);
// the file is written at mode 0600 through AtomicWrite. Changes of the file
// run under the configuration lock and remove stale temporaries after.
base::Error PutEncryptedCredential(const Env& env, const std::string& credentialID, const std::string& value,
                                   const std::string& wrapSecret);
// The decrypted entry; "credential not found: <id>" when it is absent or empty,
// "parse credentials: ..." when the file is not a JSON object of texts.
base::Result<std::string> GetEncryptedCredential(const Env& env, const std::string& credentialID, const std::string& wrapSecret);
// Removes the entry (absent is fine); the file is deleted once it is empty.
base::Error DeleteEncryptedCredential(const Env& env, const std::string& credentialID);

// The API key of a user: credential id "apikey:" + userID, wrap secret from the user id.
base::Error PutEncryptedAPIKey(const Env& env, const std::string& userID, const std::string& apiKey);
base::Result<std::string> GetEncryptedAPIKey(const Env& env, const std::string& userID);

}  // namespace core
