#include "internal/net/http.h"
#include "internal/net/http_failure.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "internal/dynlib/dynlib.h"
#include "internal/text/format.h"
#include "internal/build/build_config.h"

namespace base::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// RFC 9110 token characters (methods and header names).
bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

// scheme://[userinfo@]host...: where the authority of the address starting
// at `from` (just after "://") ends.
size_t authorityEnd(std::string_view s, size_t from) {
  size_t end = from;
  while (end < s.size() && std::string_view("/?#\"\' \t\r\n<>").find(s[end]) == std::string_view::npos) ++end;
  return end;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "GET" -> "Get", as request errors name the method.
std::string methodWord(std::string_view m) {
  std::string out(m);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    out[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

// scheme://host[:port] of a URL: requests to the same origin prefer the
// pooled handle that last talked to it, so its connection is reused.
std::string originOf(std::string_view url) {
  size_t p = url.find("://");
  if (p == std::string_view::npos) return std::string(url);
  size_t end = url.find_first_of("/?#", p + 3);
  return std::string(url.substr(0, end));
}

std::string hostPort(CURL* easy, std::string_view url) {
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
  if (ip != nullptr && *ip != '\0' && port > 0) {
    std::string h(ip);
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return h + ":" + std::to_string(port);
  }
  std::string o = originOf(url);
  size_t p = o.find("://");
  if (p != std::string::npos) o = o.substr(p + 3);
  // Never the user information (it may hold a password).
  if (size_t at = o.rfind('@'); at != std::string::npos) o = o.substr(at + 1);
  return o;
}

std::string hostOf(std::string_view url) {
  std::string hp = originOf(url);
  size_t p = hp.find("://");
  if (p != std::string::npos) hp = hp.substr(p + 3);
  if (size_t at = hp.rfind('@'); at != std::string::npos) hp = hp.substr(at + 1);
  if (!hp.empty() && hp.front() == '[') return hp.substr(0, hp.find(']') + 1);
  return hp.substr(0, hp.find(':'));
}

// State of one transfer, seen by libcurl's callbacks.
struct Transfer {
  const Request* req = nullptr;
  Response resp;
  bool decoding = false;      // libcurl decompresses the body
  bool headDone = false;      // the final header block has been handed over
  bool abortedByCaller = false;
  bool following = true;      // redirects are followed
  std::uint64_t maxBody = 0;  // most body bytes the answer may bring
  std::uint64_t received = 0;
  bool tooLarge = false;
  bool noMemory = false;

  // Hands the final status and headers over (once). False aborts.
  bool finishHead(CURL* easy) {
    if (headDone) return true;
    headDone = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0) resp.status = static_cast<int>(code);
    if (decoding && GetHeader(resp.headers, "Content-Encoding")) {
      std::erase_if(resp.headers, [](const auto& kv) {
        return iequals(kv.first, "Content-Encoding") || iequals(kv.first, "Content-Length");
      });
    }
    if (req->onHead && !req->onHead(resp)) {
      abortedByCaller = true;
      return false;
    }
    return true;
  }
};

struct CurlEasy {
  CURL* easy = nullptr;
  Transfer* t = nullptr;
};

size_t onHeaderLine(char* data, size_t size, size_t n, void* userp) {
  auto* ce = static_cast<CurlEasy*>(userp);
  Transfer& t = *ce->t;
  const size_t len = size * n;
  if (t.headDone) return len;  // trailers
  std::string_view line = std::string_view(data, len);
  if (line.starts_with("HTTP/")) {
    t.resp.headers.clear();
    std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    t.resp.status = std::atoi(std::string(rest.substr(0, 3)).c_str());
    return len;
  }
  std::string_view body = trim(line);
  if (body.empty()) {
    const int st = t.resp.status;
    if (st >= 100 && st < 200) return len;
    const bool redirect = st == 301 || st == 302 || st == 303 || st == 307 || st == 308;
    if (redirect && t.following && GetHeader(t.resp.headers, "Location")) return len;
    return t.finishHead(ce->easy) ? len : 0;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.resp.headers.empty()) {
    t.resp.headers.back().second += " " + std::string(body);
    return len;
  }
  size_t colon = body.find(':');
  if (colon == std::string_view::npos) return len;
  t.resp.headers.emplace_back(std::string(trim(body.substr(0, colon))), std::string(trim(body.substr(colon + 1))));
  return len;
}

size_t onBodyBytes(char* data, size_t size, size_t n, void* userp) {
  auto* ce = static_cast<CurlEasy*>(userp);
  Transfer& t = *ce->t;
  const size_t len = size * n;
  if (!t.finishHead(ce->easy)) return 0;
  if (len > t.maxBody - t.received) {
    t.tooLarge = true;
    return 0;
  }
  t.received += len;
  if (t.req->onBody) {
    if (!t.req->onBody(std::string_view(data, len))) {
      t.abortedByCaller = true;
      return 0;
    }
    return len;
  }
  // No exception may cross libcurl's C frames: running out of memory ends
  // the transfer like any other write failure.
  try {
    t.resp.body.append(data, len);
  } catch (const std::bad_alloc&) {
    t.noMemory = true;
    return 0;
  }
  return len;
}

int onProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ce = static_cast<CurlEasy*>(userp);
  return ce->t->req->ctx.Done() ? 1 : 0;
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

}  // namespace

std::optional<std::string> GetHeader(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

Error ValidateRequest(const Request& req) {
  if (!isToken(req.method)) return Errorf("invalid method %q", req.method);
  for (const auto& [k, v] : req.headers) {
    if (!isToken(k)) return Errorf("invalid header field name %q", k);
    if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Errorf("invalid header field value for %q", k);
    }
  }
  return {};
}

std::string RedactURLs(std::string_view text) {
  std::string out;
  size_t done = 0;
  size_t p = 0;
  while ((p = text.find("://", p)) != std::string_view::npos) {
    const size_t start = p + 3;
    const size_t end = authorityEnd(text, start);
    p = start;
    const std::string_view authority = text.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    const size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) continue;
    out.append(text.substr(done, start + colon + 1 - done));
    out += "xxxxx";
    done = start + at;
    p = end;
  }
  out.append(text.substr(done));
  return out;
}

std::string RedactURL(std::string_view url) {
  const size_t p = url.find("://");
  if (p == std::string_view::npos) return std::string(url);
  // Only the address's own authority, not one further inside it.
  const size_t end = authorityEnd(url, p + 3);
  return RedactURLs(url.substr(0, end)) + std::string(url.substr(end));
}

void SetHeader(Headers& h, std::string_view name, std::string value) {
  std::erase_if(h, [&](const auto& kv) { return iequals(kv.first, name); });
  h.emplace_back(std::string(name), std::move(value));
}

const Error& ErrTimeout() {
  static const Error e = Error::New("Client.Timeout exceeded");
  return e;
}

const Error& ErrNoConnection() {
  static const Error e = Error::New("no connection");
  return e;
}

Failure ClassifyFailure(const Error& err) {
  if (err.Is(ErrNoConnection())) return Failure::NoConnection;
  if (err.Is(ErrTimeout()) || err.Is(Context::DeadlineExceeded())) return Failure::TimedOut;
  if (err.Is(Context::Canceled())) return Failure::Cancelled;
  return Failure::Other;
}

const Error& ErrAborted() {
  static const Error e = Error::New("request aborted");
  return e;
}

const Error& ErrBodyTooLarge() {
  static const Error e = Error::New("response body too large");
  return e;
}

std::uint64_t DefaultMaxBodyBytes() { return build::config::kMaxResponseBytes; }

// A pooled multi handle with its easy handle; the multi keeps the idle
// connections of the transfers it ran.
struct PooledHandle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string origin;
  ~PooledHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

struct Client::Impl {
  std::mutex mu;
  std::vector<std::unique_ptr<PooledHandle>> idle;
  size_t maxPooled = 0;
  long connsPerHandle = 1;
  std::vector<X509*> extraCAs;
  Error caError;

  ~Impl() {
    for (X509* c : extraCAs) X509_free(c);
  }

  std::unique_ptr<PooledHandle> acquire(const std::string& origin) {
    {
      std::lock_guard<std::mutex> lk(mu);
      for (size_t i = idle.size(); i-- > 0;) {
        if (idle[i]->origin == origin) {
          auto h = std::move(idle[i]);
          idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
          return h;
        }
      }
      if (!idle.empty()) {
        auto h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    auto h = std::make_unique<PooledHandle>();
    h->multi = curl_multi_init();
    h->easy = curl_easy_init();
    if (h->multi == nullptr || h->easy == nullptr) return nullptr;
    curl_multi_setopt(h->multi, CURLMOPT_MAXCONNECTS, connsPerHandle);
    return h;
  }

  void release(std::unique_ptr<PooledHandle> h, std::string origin) {
    h->origin = std::move(origin);
    std::lock_guard<std::mutex> lk(mu);
    if (idle.size() < maxPooled) idle.push_back(std::move(h));
  }

  static CURLcode addCAs(CURL*, void* sslctx, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
    for (X509* c : self->extraCAs) X509_STORE_add_cert(store, c);
    return CURLE_OK;
  }
};

Client::Client(ClientOptions opts) : opts_(std::move(opts)), impl_(std::make_unique<Impl>()) {
  globalInit();
  // Idle connections are spread over a few pooled handles; their caches
  // together hold at most maxIdleConnections.
  impl_->maxPooled = std::min<size_t>(opts_.maxIdleConnections, 8);
  if (impl_->maxPooled > 0) {
    impl_->connsPerHandle = static_cast<long>(std::max<size_t>(1, opts_.maxIdleConnections / impl_->maxPooled));
  }
  if (!opts_.extraCAPem.empty()) {
    BIO* bio = BIO_new_mem_buf(opts_.extraCAPem.data(), static_cast<int>(opts_.extraCAPem.size()));
    while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) impl_->extraCAs.push_back(c);
    BIO_free(bio);
    ERR_clear_error();
    if (impl_->extraCAs.empty()) impl_->caError = Error::New("no valid PEM certificate in the extra CA list");
  }
}

Client::~Client() = default;

Result<Response> Client::RoundTrip(const Request& req) {
  // Nothing reaches the wire that could split the request line or a header.
  if (Error e = ValidateRequest(req)) {
    return Fail(Error::Wrap(isToken(req.method) ? methodWord(req.method) + " " + Quote(RedactURL(req.url))
                                                : "create request",
                            e));
  }
  const std::string prefix = methodWord(req.method) + " " + Quote(RedactURL(req.url));
  if (impl_->caError) return Fail(Error::Wrap(prefix, impl_->caError));
  if (Error e = dynlib::Curl().Load()) return Fail(Error::Wrap(prefix, e));
  if (Error e = req.ctx.Err()) return Fail(Error::Wrap(prefix, e));

  // The whole-request limit, shortened by the context's deadline.
  long timeoutMs = static_cast<long>(opts_.timeout.count());
  bool deadlineRules = false;
  if (Context::Clock::time_point dl; req.ctx.Deadline(dl)) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(dl - Context::Clock::now()).count();
    if (left <= 0) return Fail(Error::Wrap(prefix, Context::DeadlineExceeded()));
    if (timeoutMs == 0 || left < timeoutMs) {
      timeoutMs = static_cast<long>(left);
      deadlineRules = true;
    }
  }

  const std::string origin = originOf(req.url);
  std::unique_ptr<PooledHandle> h = impl_->acquire(origin);
  if (!h) return Fail(Error::Wrap(prefix, Error::New("cannot create a transfer handle")));
  CURL* easy = h->easy;
  curl_easy_reset(easy);

  Transfer t;
  t.req = &req;
  t.maxBody = opts_.maxBodyBytes > 0 ? opts_.maxBodyBytes : DefaultMaxBodyBytes();
  CurlEasy ce{easy, &t};
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlSlist headers;

  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(opts_.idleTimeout.count()));
  if (opts_.maxIdleConnections == 0) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  if (!opts_.proxyFromEnvironment) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  } else {
    // Decided here rather than by libcurl so the rules (loopback never
    // proxied) and the variables' source are ours.
    const std::string proxy = ProxyForURL(req.url, opts_.proxyEnv);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  }
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (opts_.insecureSkipVerify) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!impl_->extraCAs.empty()) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::addCAs);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, impl_.get());
  }
  // Transparent decompression unless the caller negotiates encodings itself.
  if (!GetHeader(req.headers, "Accept-Encoding")) {
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    t.decoding = true;
  }

  // Method and body.
  // A GET may carry a body (the open platform reads JSON bodies on GET too).
  if (req.method == "GET" && req.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST" || !req.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    }
  }

  // Only the caller's headers: drop libcurl's defaults it did not ask for.
  for (const auto& [k, v] : req.headers) headers.add(v.empty() ? k + ";" : k + ": " + v);
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    if (!GetHeader(req.headers, name)) headers.add(std::string(name) + ":");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ce);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBodyBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ce);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ce);

  // Drive the transfer, looking at the context between waits so a
  // cancellation from another thread ends it promptly.
  CURLcode rc = CURLE_OK;
  bool cancelled = false;
  curl_multi_add_handle(h->multi, easy);
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(h->multi, &running);
    if (mc != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(h->multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) rc = msg->data.result;
      }
      break;
    }
    if (req.ctx.Done()) {
      cancelled = true;
      break;
    }
    curl_multi_poll(h->multi, nullptr, 0, 50, nullptr);
  }
  if (rc == CURLE_OK && !cancelled && !t.finishHead(easy)) rc = CURLE_WRITE_ERROR;

  long osErrno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
  const std::string where = hostPort(easy, req.url);
  curl_multi_remove_handle(h->multi, easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  impl_->release(std::move(h), origin);

  if (cancelled || rc == CURLE_ABORTED_BY_CALLBACK) {
    Error e = req.ctx.Err();
    return Fail(Error::Wrap(prefix, e ? e : Context::Canceled()));
  }
  if (rc == CURLE_OK) return std::move(t.resp);
  if (t.abortedByCaller) return Fail(Error::Wrap(prefix, ErrAborted()));
  if (t.noMemory) return Fail(Error::New(prefix + ": cannot allocate memory"));
  if (t.tooLarge) {
    return Fail(Error::WithCause(prefix + ": " + Format("response body exceeds the limit of %d bytes", t.maxBody),
                                 ErrBodyTooLarge()));
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    if (deadlineRules) return Fail(Error::Wrap(prefix, Context::DeadlineExceeded()));
    std::string msg = prefix + ": context deadline exceeded (Client.Timeout exceeded while " +
                      (t.headDone ? "reading body)" : "awaiting headers)");
    return Fail(Error::WithCause(std::move(msg), ErrTimeout()));
  }
  // The answer's body ended before the length its headers gave: what a
  // reader of the body sees, without the request in front.
  if (rc == CURLE_PARTIAL_FILE && t.headDone) return Fail(Error::New("unexpected EOF"));
  std::string cause;
  // Nothing was sent: no server took the connection.
  const bool noConnection =
      rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY;
  if (rc == CURLE_COULDNT_CONNECT && osErrno != 0) {
    std::string os = std::strerror(static_cast<int>(osErrno));
    for (char& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    cause = "dial tcp " + where + ": connect: " + os;
  } else if (rc == CURLE_COULDNT_RESOLVE_HOST) {
    cause = "dial tcp: lookup " + hostOf(req.url) + ": no such host";
  } else if (errbuf[0] != '\0') {
    cause = errbuf;
  } else {
    cause = curl_easy_strerror(rc);
  }
  if (noConnection) return Fail(Error::WithCause(prefix + ": " + RedactURLs(cause), ErrNoConnection()));
  return Fail(Error::New(prefix + ": " + RedactURLs(cause)));
}

}  // namespace base::http
