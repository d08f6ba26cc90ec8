// Certificates made at test time: a throw-away authority and a server
// certificate it signed, for TLS listeners of the fakes. Nothing of it is
// kept beyond the test's own temporary directory.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace fakes {

struct TestCerts {
  std::string CAFile;    // the authority's certificate (PEM)
  std::string CertFile;  // the server's certificate (PEM)
  std::string KeyFile;   // the server's private key (PEM)
};

// Writes ca.pem, server.pem and server.key into `dir`. `altNames` is the
// server certificate's subjectAltName, e.g. "IP:127.0.0.1,IP:::1,DNS:localhost".
base::Result<TestCerts> MakeTestCerts(const std::string& dir, const std::string& altNames);

}  // namespace fakes
