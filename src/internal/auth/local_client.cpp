#include "internal/auth/local_client.h"

#include "internal/auth/portal.h"
#include "internal/auth/scalar.h"
#include "internal/text/format.h"

namespace auth {

std::unique_ptr<base::http::Client> NewDefaultClient(const core::Env& env, std::chrono::milliseconds timeout) {
  base::http::ClientOptions opts;
  opts.timeout = timeout.count() > 0
                     ? std::chrono::duration_cast<std::chrono::milliseconds>(env.Clock->RealSpan(timeout))
                     : std::chrono::milliseconds(0);
  opts.proxyFromEnvironment = true;
  opts.proxyEnv = env.Getenv;
  opts.maxBodyBytes = env.MaxResponseBytes;
  return std::make_unique<base::http::Client>(std::move(opts));
}

base::Result<LoginState> FetchLoginState(const base::Context& ctx, base::http::Transport* client,
                                         const core::Env& env) {
  std::unique_ptr<base::http::Client> own;
  if (client == nullptr) {
    own = NewDefaultClient(env, std::chrono::milliseconds(0));
    client = own.get();
  }
  base::http::Request req;
  req.method = "GET";
  req.url = env.Addr.LoginStateURL + "/login/state";
  req.headers = {{"Origin", env.Addr.LoginOrigin}};
  req.ctx = ctx;
  auto resp = client->RoundTrip(req);
  if (!resp) return base::Fail(base::Errorf("cannot connect to plovex client: %w", resp.error()));
  auto decoded = base::ParseJson(resp->body);
  if (!decoded) return base::Fail(base::Errorf("parse login state: %w", decoded.error()));
  const base::Json& reply = *decoded;
  if (!reply.is_object() && !reply.is_null()) {
    return base::Fail(base::Errorf("parse login state: %w", base::Error::New("reply is not an object")));
  }

  if (const base::Json* data = dataObject(reply)) {
    LoginState st;
    st.UserID = jsonScalarString(member(*data, "user_id")).value_or("");
    st.UserName = stringMember(*data, "username");
    st.MachineString = jsonScalarString(member(*data, "machine_string")).value_or("");
    if (st.MachineString.empty()) st.MachineString = jsonScalarString(member(*data, "machineString")).value_or("");
    return st;
  }
  std::string ret = jsonScalarString(member(reply, "ret")).value_or("");
  if (ret.empty() || ret == "0") return base::Fail(base::Error::New("parse login state: missing data field"));
  return LoginState{};
}

base::Result<LoginState> CheckLocalLoginState(base::http::Transport* client, const core::Env& env,
                                              const base::Context& parent) {
  auto [ctx, cancel] = env.Clock->WithTimeout(parent, std::chrono::seconds(3));
  auto st = FetchLoginState(ctx, client, env);
  cancel();
  return st;
}

}  // namespace auth
