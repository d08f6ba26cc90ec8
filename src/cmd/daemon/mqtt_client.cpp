#include "cmd/daemon/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "internal/relay/envelope.h"
#include "internal/tlsconfig/tlsconfig.h"
#include "internal/base/channel.h"
#include "internal/dynlib/dynlib.h"
#include "internal/text/format.h"
#include "internal/output/errors.h"

namespace cmd::daemon {
namespace {

constexpr int kKeepAliveSeconds = 30;
// How long one turn of the network task waits for traffic before it looks at
// its stop flag again (closing queues a DISCONNECT, which wakes it at once).
constexpr int kLoopTimeoutMs = 1000;
// Pipelined publishes: the library keeps at most the broker's Receive Maximum
// of them on the wire (20 when the CONNACK names none) and queues the rest in
// order. A publisher runs ahead of the acknowledgements by at most twice
// that (the next window is ready when acknowledgements come back; a longer
// queue costs the library more per message) and kMostPendingBytes, and is
// woken again once half of that is acknowledged.
constexpr int kDefaultWindow = 20;
constexpr int kQueuedPerInflight = 2;
constexpr size_t kMostPendingBytes = 8 << 20;

void initLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string trimSpace(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

struct ParsedURL {
  std::string scheme, host, port;
};

// The parts of a broker URL this client needs: scheme, host and port.
base::Result<ParsedURL> parseBrokerURL(const std::string& raw) {
  std::string u = trimSpace(raw);
  ParsedURL p;
  size_t sep = u.find("://");
  std::string rest = u;
  if (sep != std::string::npos) {
    p.scheme = u.substr(0, sep);
    for (char& c : p.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest = u.substr(sep + 3);
  } else {
    // No authority part: nothing to dial.
    return p;
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) {
      return base::Fail(base::Errorf("parse %q: missing ']' in host", u));
    }
    p.host = rest.substr(1, close - 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return base::Fail(base::Errorf("parse %q: invalid port %q after host", u, after));
      p.port = after.substr(1);
    }
  } else if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
    p.host = rest.substr(0, colon);
    p.port = rest.substr(colon + 1);
  } else {
    p.host = rest;
  }
  for (char c : p.port) {
    if (c < '0' || c > '9') return base::Fail(base::Errorf("parse %q: invalid port %q after host", u, ":" + p.port));
  }
  return p;
}

// Splits "host:port" / "[v6]:port" into host and port.
void splitHostPort(const std::string& addr, std::string& host, int& port) {
  size_t colon = addr.rfind(':');
  host = addr.substr(0, colon);
  port = std::atoi(addr.substr(colon + 1).c_str());
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
}

std::string libError(int rc, int savedErrno) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(savedErrno);
  return mosquitto_strerror(rc);
}

}  // namespace

// One connection: the library client, its topic router, the acknowledgements
// it waits for, and the task that runs its network loop.
struct MqttClient::Conn {
  MqttClient* owner = nullptr;
  mosquitto* mosq = nullptr;
  std::shared_ptr<SSL_CTX> ssl;
  std::atomic<std::thread::id> loopThread{};

  std::atomic<bool> closing{false};      // we disconnect it ourselves
  // Held by the network task while it dials (the name lookup may take long):
  // close() sends no DISCONNECT into a dial in progress.
  std::mutex dialMu;
  std::atomic<bool> established{false};  // CONNACK 0 arrived
  std::atomic<bool> sawDISC{false};      // the broker sent DISCONNECT
  std::atomic<bool> lostOnce{false};     // a loss has been reported
  base::Once finished;                   // the network task has ended

  // Written on the network task only.
  bool discSeen = false;
  int discReason = 0;
  int loopErr = MOSQ_ERR_SUCCESS;
  int loopErrno = 0;
  std::string tlsLog;
  std::string verifyErr;  // why the broker's certificate was refused

  base::Channel<int> connack{1};

  std::mutex routerMu;
  std::map<std::string, MessageHandler> router;

  // Acknowledgements by message id: -1 while waiting, else the reason code.
  std::mutex ackMu;
  std::condition_variable ackCv;
  std::map<int, int> pubAcks;
  std::map<int, int> subAcks;
  bool dead = false;  // guarded by ackMu: no acknowledgement will come any more
  // Pipelined publishes (guarded by ackMu): their ids and sizes while
  // unacknowledged, and the broker's Receive Maximum. They hold no lock
  // across the library call (the network task would wait for it), so an
  // acknowledgement may come before its id is known here: `early` keeps it.
  std::map<int, size_t> piped;  // id -> payload bytes
  std::set<int> early;
  int pipedCount = 0;  // handed to the library and not yet acknowledged
  size_t pipedBytes = 0;
  int window = kDefaultWindow;

  ~Conn() {
    if (mosq != nullptr) mosquitto_destroy(mosq);
  }

  // Waits for the acknowledgement of `mid` in `acks`; the reason code, or -1
  // when the connection ended first.
  int waitAck(std::map<int, int>& acks, int mid, std::unique_lock<std::mutex>& lk) {
    ackCv.wait(lk, [&] { return dead || acks[mid] != -1; });
    int rc = acks[mid];
    acks.erase(mid);
    return rc;
  }

  int mostPiped() const { return window * kQueuedPerInflight; }
  // A pipelined publisher may hand over another message (ackMu held).
  bool roomLocked() const {
    return dead || pipedCount == 0 || (pipedCount < mostPiped() && pipedBytes < kMostPendingBytes);
  }
  // Worth waking a waiting publisher (ackMu held): half the room is free
  // again, so it is not woken for every acknowledgement.
  bool lowWaterLocked() const { return pipedCount <= mostPiped() / 2 && pipedBytes <= kMostPendingBytes / 2; }

  void markDead() {
    {
      std::lock_guard<std::mutex> lk(ackMu);
      dead = true;
    }
    ackCv.notify_all();
  }

  // Asks the network task to end after sending DISCONNECT (reason 0), and
  // waits a little for it unless called on that task.
  void close() {
    closing = true;
    std::unique_lock<std::mutex> dial(dialMu, std::try_to_lock);
    if (dial.owns_lock()) mosquitto_disconnect_v5(mosq, 0, nullptr);
    dial = {};
    if (std::this_thread::get_id() != loopThread) finished.WaitFor(std::chrono::seconds(2));
  }
};

namespace {

using Conn = MqttClient::Conn;

Conn* connOf(void* obj) { return static_cast<Conn*>(obj); }

void onConnect(mosquitto*, void* obj, int rc, int, const mosquitto_property* props) {
  Conn* c = connOf(obj);
  std::uint16_t most = 0;
  if (mosquitto_property_read_int16(props, MQTT_PROP_RECEIVE_MAXIMUM, &most, false) != nullptr && most > 0) {
    std::lock_guard<std::mutex> lk(c->ackMu);
    c->window = most;
  }
  c->connack.TrySend(rc);
}

void onDisconnect(mosquitto*, void* obj, int rc, const mosquitto_property*) {
  Conn* c = connOf(obj);
  c->discSeen = true;
  c->discReason = rc;
}

void onPublish(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
  Conn* c = connOf(obj);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lk(c->ackMu);
    if (auto w = c->pubAcks.find(mid); w != c->pubAcks.end()) {
      w->second = reason;  // a publisher waits for it
      wake = true;
    } else if (auto it = c->piped.find(mid); it != c->piped.end()) {
      --c->pipedCount;
      c->pipedBytes -= it->second;
      c->piped.erase(it);
      wake = c->lowWaterLocked();
    } else {
      c->early.insert(mid);
    }
  }
  if (wake) c->ackCv.notify_all();
}

void onSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted, const mosquitto_property*) {
  Conn* c = connOf(obj);
  {
    std::lock_guard<std::mutex> lk(c->ackMu);
    c->subAcks[mid] = count > 0 ? granted[0] : 0x80;
  }
  c->ackCv.notify_all();
}

void onMessage(mosquitto*, void* obj, const mosquitto_message* msg, const mosquitto_property*) {
  if (msg == nullptr || msg->topic == nullptr) return;
  Conn* c = connOf(obj);
  MessageHandler h;
  {
    std::lock_guard<std::mutex> lk(c->routerMu);
    auto it = c->router.find(msg->topic);
    if (it == c->router.end()) return;
    h = it->second;
  }
  std::string payload;
  if (msg->payload != nullptr && msg->payloadlen > 0) {
    payload.assign(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
  }
  h(payload);
}

void onLog(mosquitto*, void* obj, int, const char* text) {
  if (text == nullptr) return;
  // The library reports TLS failures only through its log.
  if (std::strncmp(text, "OpenSSL Error", 13) == 0) {
    Conn* c = connOf(obj);
    if (!c->tlsLog.empty()) c->tlsLog += "; ";
    c->tlsLog += text;
  }
}

// Keeps the first reason a broker certificate is refused ("IP address
// mismatch", "unable to get local issuer certificate"), which the library's
// log does not tell.
int onVerify(int ok, X509_STORE_CTX* store) {
  if (ok == 1) return ok;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return ok;
  auto* c = static_cast<Conn*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (c != nullptr && c->verifyErr.empty()) c->verifyErr = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
  return ok;
}

// The network task of one connection: dials the broker (so a slow name
// lookup holds this task, not the caller, whose wait is bounded), runs the
// library's loop until the connection ends, then reports the loss unless we
// closed it ourselves.
void runLoop(std::shared_ptr<Conn> c, std::string host, int port) {
  c->loopThread = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> dial(c->dialMu);
    if (!c->closing) {
      int rc = mosquitto_connect_async(c->mosq, host.c_str(), port, kKeepAliveSeconds);
      if (rc != MOSQ_ERR_SUCCESS) {
        c->loopErr = rc;
        c->loopErrno = errno;
        c->closing = true;
      }
    }
  }
  while (!c->closing) {
    int rc = mosquitto_loop(c->mosq, kLoopTimeoutMs, 1);
    int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
      c->loopErr = rc;
      c->loopErrno = savedErrno;
      break;
    }
    if (c->discSeen) break;  // the broker's DISCONNECT was handled
  }
  c->markDead();
  if (c->established && !c->closing && !c->owner->Stopped()) {
    if (c->discSeen && c->loopErr == MOSQ_ERR_SUCCESS) {
      c->sawDISC = true;
      c->owner->fireLost(c, c->discReason == MQTT_RC_SESSION_TAKEN_OVER ? LossReason::TakenOver : LossReason::Lost);
    } else if (!c->sawDISC) {
      c->owner->fireLost(c, LossReason::Lost);
    }
  }
  c->finished.Close();
}

base::Error connectFailure(Conn& c, const std::string& addr) {
  std::string text = c.tlsLog.empty() ? libError(c.loopErr, c.loopErrno) : c.tlsLog;
  if (!c.verifyErr.empty()) text += ": " + c.verifyErr;
  return base::Errorf("mqtt connect %s: %s", addr, text);
}

}  // namespace

base::Error NewConnectRefusedError(std::uint8_t reason) {
  return base::Error::WithPayload(base::Format("mqtt connect refused: reason %d", static_cast<int>(reason)),
                                  connectRefusedError{reason});
}

const connectRefusedError* AsConnectRefused(const base::Error& err) { return err.As<connectRefusedError>(); }

bool IsNoMatchingSubscribers(const base::Error& err) { return err.As<noMatchingSubscribers>() != nullptr; }

base::Result<std::string> brokerDialAddr(const std::string& brokerURL) {
  auto p = parseBrokerURL(brokerURL);
  if (!p) return base::Fail(p.error());
  if (p->host.empty()) return base::Fail(base::Error::New("broker host empty"));
  std::string host = p->host.find(':') != std::string::npos ? "[" + p->host + "]" : p->host;
  if (!p->port.empty()) return host + ":" + p->port;
  return host + ":" + (tlsconfig::BrokerUsesTLS(brokerURL) ? "8883" : "1883");
}

bool looksLikeCertErr(const base::Error& err) {
  if (!err) return false;
  const std::string& m = err.message();
  return m.find("x509:") != std::string::npos || m.find("certificate") != std::string::npos ||
         m.find("tls:") != std::string::npos;
}

MqttClient::MqttClient(std::string broker, TLSContextFactory tls, std::shared_ptr<base::Clock> clock)
    : broker_(std::move(broker)), tls_(std::move(tls)), clock_(clock ? std::move(clock) : base::RealClock()) {
  initLibraryOnce();
}

MqttClient::~MqttClient() {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard<std::mutex> lk(mu_);
    onLost_ = nullptr;
    c = std::move(client_);
  }
  permStop_ = true;
  if (c) c->close();
}

base::Error MqttClient::Connect(const base::Context& ctx, const std::string& machine, const std::string& apiKey) {
  if (permStop_) return base::Error::New("mqtt: transport stopped");
  if (base::Error e = base::dynlib::Mosquitto().Load()) return base::Errorf("mqtt: %w", e);
  auto addr = brokerDialAddr(broker_);
  if (!addr) return addr.error();
  bool useTLS = tlsconfig::BrokerUsesTLS(broker_);

  auto c = std::make_shared<Conn>();
  c->owner = this;
  std::string host;
  int port = 0;
  splitHostPort(*addr, host, port);

  std::string clientID = "plovex-daemon-" + machine;
  c->mosq = mosquitto_new(clientID.c_str(), true, c.get());
  if (c->mosq == nullptr) return base::Error::New("mqtt: cannot create client");
  mosquitto_int_option(c->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(c->mosq, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_threaded_set(c->mosq, true);

  if (useTLS) {
    if (host.empty()) return base::Errorf("mqtt: empty TLS ServerName for %q", *addr);
    if (!tls_) return base::Error::New("mqtt: no TLS configuration");
    // The context checks the broker's certificate against the host: an IP
    // address as an address, a name as a name (never both).
    auto ctxTLS = tls_(host);
    if (!ctxTLS) return ctxTLS.error();
    c->ssl = *ctxTLS;
    SSL_CTX_set_min_proto_version(c->ssl.get(), TLS1_2_VERSION);
    SSL_CTX_set_app_data(c->ssl.get(), c.get());
    SSL_CTX_set_verify(c->ssl.get(), SSL_VERIFY_PEER, onVerify);
    mosquitto_int_option(c->mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_void_option(c->mosq, MOSQ_OPT_SSL_CTX, c->ssl.get());
  }

  std::string willTopic = "plovex/" + machine + "/session-lost";
  std::string will = relay::Encode(relay::SessionLost{});
  mosquitto_will_set_v5(c->mosq, willTopic.c_str(), static_cast<int>(will.size()), will.data(), 1, false, nullptr);
  mosquitto_username_pw_set(c->mosq, machine.empty() ? nullptr : machine.c_str(),
                            apiKey.empty() ? nullptr : apiKey.c_str());

  mosquitto_connect_v5_callback_set(c->mosq, onConnect);
  mosquitto_disconnect_v5_callback_set(c->mosq, onDisconnect);
  mosquitto_publish_v5_callback_set(c->mosq, onPublish);
  mosquitto_subscribe_v5_callback_set(c->mosq, onSubscribe);
  mosquitto_message_v5_callback_set(c->mosq, onMessage);
  // The library reports TLS failures only through its log, and formats a
  // line for every packet once a log callback is set: it is set for the TLS
  // handshake only.
  if (useTLS) mosquitto_log_callback_set(c->mosq, onLog);

  // The limit starts before the dial.
  const base::Clock::TimePoint giveUp = clock_->Now() + kConnectTimeout;
  std::thread(runLoop, c, host, port).detach();

  // Wait for CONNACK, the end of the connection, the caller's context, or
  // the connect limit on the clock.
  std::optional<int> ack;
  base::Error err;
  while (true) {
    ack = c->connack.RecvFor(std::chrono::milliseconds(20));
    if (ack) break;
    if (c->finished.Closed()) {
      ack = c->connack.TryRecv();
      if (!ack) err = connectFailure(*c, *addr);
      break;
    }
    if (ctx.Done()) {
      err = ctx.Err();
      break;
    }
    if (clock_->Now() >= giveUp) {
      err = base::Errorf("mqtt connect %s: no answer from the broker within %ds", *addr,
                         static_cast<int>(kConnectTimeout.count()));
      break;
    }
  }
  if (ack && *ack != 0) err = NewConnectRefusedError(static_cast<std::uint8_t>(*ack));
  if (err) {
    c->close();
    if (!AsConnectRefused(err) && useTLS && looksLikeCertErr(err)) {
      return output::Errorf(output::ErrType::Tls, "%s: %v", "连接 MQTT broker 失败", err);
    }
    return err;
  }
  c->established = true;
  if (useTLS) mosquitto_log_callback_set(c->mosq, nullptr);
  if (c->finished.Closed()) {
    // Lost between CONNACK and now: the loop saw it before it counted.
    c->owner->fireLost(c, LossReason::Lost);
  }

  std::shared_ptr<Conn> prev;
  {
    std::lock_guard<std::mutex> lk(mu_);
    prev = std::exchange(client_, c);
  }
  if (prev) prev->close();
  return {};
}

void MqttClient::Disconnect() {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard<std::mutex> lk(mu_);
    c = std::move(client_);
    client_.reset();
  }
  if (c) c->close();
}

std::shared_ptr<Conn> MqttClient::current() {
  std::lock_guard<std::mutex> lk(mu_);
  return client_;
}

base::Error MqttClient::Publish(const std::string& topic, const std::string& payload) {
  if (permStop_) return base::Error::New("mqtt: transport stopped");
  std::shared_ptr<Conn> c = current();
  if (!c) return base::Error::New("mqtt: not connected");
  std::unique_lock<std::mutex> lk(c->ackMu);
  if (c->dead) return base::Error::New("mqtt publish: connection lost");
  int mid = 0;
  // The acknowledgement may arrive before publish returns: the record is made
  // under the same lock the acknowledgement takes.
  int rc = mosquitto_publish_v5(c->mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                false, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) return base::Errorf("mqtt publish: %s", libError(rc, errno));
  c->pubAcks.emplace(mid, -1);
  int reason = c->waitAck(c->pubAcks, mid, lk);
  if (reason < 0) return base::Error::New("mqtt publish: connection lost");
  if (reason >= 0x80) return base::Errorf("mqtt publish: reason %d", reason);
  if (reason == MQTT_RC_NO_MATCHING_SUBSCRIBERS) {
    return base::Error::WithPayload("mqtt publish: no matching subscribers", noMatchingSubscribers{});
  }
  return {};
}

base::Error MqttClient::PublishPipelined(const std::string& topic, const std::string& payload) {
  if (permStop_) return base::Error::New("mqtt: transport stopped");
  std::shared_ptr<Conn> c = current();
  if (!c) return base::Error::New("mqtt: not connected");
  const size_t size = payload.size();
  {
    std::unique_lock<std::mutex> lk(c->ackMu);
    c->ackCv.wait(lk, [&] { return c->roomLocked(); });
    if (c->dead) return base::Error::New("mqtt publish: connection lost");
    ++c->pipedCount;
    c->pipedBytes += size;
  }
  int mid = 0;
  int rc = mosquitto_publish_v5(c->mosq, &mid, topic.c_str(), static_cast<int>(size), payload.data(), 1, false,
                                nullptr);
  int savedErrno = errno;
  bool acked = false;
  {
    std::lock_guard<std::mutex> lk(c->ackMu);
    if (rc != MOSQ_ERR_SUCCESS || c->early.erase(mid) > 0) {
      --c->pipedCount;
      c->pipedBytes -= size;
      acked = true;
    } else {
      c->piped.emplace(mid, size);
    }
  }
  if (acked) c->ackCv.notify_all();
  if (rc != MOSQ_ERR_SUCCESS) return base::Errorf("mqtt publish: %s", libError(rc, savedErrno));
  return {};
}

base::Error MqttClient::Flush() {
  std::shared_ptr<Conn> c = current();
  if (!c) return {};
  std::unique_lock<std::mutex> lk(c->ackMu);
  c->ackCv.wait(lk, [&] { return c->dead || c->pipedCount == 0; });
  if (c->pipedCount > 0) return base::Error::New("mqtt publish: connection lost");
  return {};
}

void MqttClient::SetOnConnectionLost(LossCallback cb) {
  std::lock_guard<std::mutex> lk(mu_);
  onLost_ = std::move(cb);
}

void MqttClient::StopTransport() {
  permStop_ = true;
  {
    std::lock_guard<std::mutex> lk(mu_);
    onLost_ = nullptr;
  }
  Disconnect();
}

base::Error MqttClient::Subscribe(const std::string& topic, MessageHandler handler) {
  std::shared_ptr<Conn> c = current();
  if (!c) return base::Error::New("mqtt: not connected");
  {
    std::lock_guard<std::mutex> lk(c->routerMu);
    c->router[topic] = std::move(handler);
  }
  std::unique_lock<std::mutex> lk(c->ackMu);
  if (c->dead) return base::Error::New("mqtt subscribe: connection lost");
  int mid = 0;
  int rc = mosquitto_subscribe_v5(c->mosq, &mid, topic.c_str(), 1, 0, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) return base::Errorf("mqtt subscribe: %s", libError(rc, errno));
  c->subAcks.emplace(mid, -1);
  int granted = c->waitAck(c->subAcks, mid, lk);
  if (granted < 0) return base::Error::New("mqtt subscribe: connection lost");
  if (granted >= 0x80) return base::Errorf("mqtt subscribe: reason %d", granted);
  return {};
}

void MqttClient::fireLost(const std::shared_ptr<Conn>& c, LossReason reason) {
  if (c->lostOnce.exchange(true)) return;
  LossCallback cb;
  {
    std::lock_guard<std::mutex> lk(mu_);
    cb = onLost_;
  }
  if (cb) cb(reason);
}

base::Result<std::unique_ptr<MqttClient>> NewMqttClient(const core::Env& env, const std::string& brokerURL,
                                                        TLSContextFactory tls) {
  if (brokerURL.empty()) return base::Fail(base::Error::New("empty broker"));
  if (base::Error err = tlsconfig::CheckBrokerURL(env, brokerURL)) return base::Fail(err);
  return std::make_unique<MqttClient>(brokerURL, std::move(tls), env.Clock);
}

}  // namespace cmd::daemon

namespace cmd::daemon {

TLSContextFactory DefaultTLSContext(std::shared_ptr<const core::Env> env) {
  return [env](const std::string& serverName) -> base::Result<std::shared_ptr<SSL_CTX>> {
    auto cfg = tlsconfig::ClientTLSConfig(*env);
    if (!cfg) return base::Fail(cfg.error());
    auto ctx = cfg->NewSSLContext(serverName);
    if (!ctx) return base::Fail(ctx.error());
    return std::shared_ptr<SSL_CTX>(ctx->release(), SSL_CTX_free);
  };
}

}  // namespace cmd::daemon
