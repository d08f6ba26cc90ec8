// A hostile peer of every outside service the program reaches over HTTP: the
// open platform with its portal, the desktop client's login-state service and
// browser bridge, the relay, the skills store with the release manifest, and
// the usage collector. Where the program expects text it finds escape and
// control sequences, C1 controls, CR/LF, NUL, bidi overrides, ill-formed
// UTF-8 and 100 KB strings; where it expects numbers, numbers beyond 2^64;
// and everywhere some fields of the wrong JSON type. One peer plays one mode.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakes/tiny_http.h"
#include "internal/base/error.h"

namespace fakes {

enum class HostileMode {
  Values,    // success answers whose data is hostile
  Refusals,  // refusals, HTTP errors and error pages quoting hostile text
  Stalls,    // answers after a pause, or never (until the peer stops)
};

// The hostile texts, as raw bytes (NUL, ill-formed UTF-8 and a 100 KB text among them).
const std::vector<std::string>& HostileTexts();

// A JSON text: an object with every field name the program reads from its
// peers, each holding a hostile text, a number beyond 64 bits, or a value of
// another type; `seed` turns the rotation.
std::string HostileRecordJSON(size_t seed);

// The key the platform peer hands out where a sign-in result holds one (the
// "apiKey" of its business data): a secret the program must never print.
inline constexpr const char* kHostileIssuedKey = "peer-issued-S3cr3t-key";

class HostilePeer {
 public:
  explicit HostilePeer(HostileMode mode);
  ~HostilePeer();
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  // Why a service could not listen (empty when all did).
  const base::Error& StartError() const { return startError_; }
  HostileMode Mode() const { return mode_; }

  std::string PlatformURL() const;    // API router and portal
  std::string BridgeURL() const;      // the browser bridge
  std::string LoginStateURL() const;  // the login-state service
  std::string RelayURL() const;       // the relay's execute stream
  std::string StoreURL() const;       // skills store (its base URL)
  std::string ManifestURL() const;    // this program's release manifest
  std::string TelemetryURL() const;   // the usage collector

  // Stops every service; waits in progress end at once.
  void Stop();

 private:
  HttpResponse platform(const HttpRequest& req) const;
  HttpResponse bridge(const HttpRequest& req) const;
  HttpResponse loginState(const HttpRequest& req) const;
  HttpResponse relay(const HttpRequest& req) const;
  HttpResponse store(const HttpRequest& req) const;
  // The pause or silence of a stalling peer, else nothing.
  bool stall(const HttpRequest& req, HttpResponse& out) const;

  HostileMode mode_;
  base::Error startError_;
  std::vector<std::unique_ptr<TinyHttpServer>> servers_;  // platform, bridge, login state, relay, store
};

}  // namespace fakes
