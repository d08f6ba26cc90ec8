// Sign-in on the portal: a request registered by the program, the link the
// user opens, the polls that end in a freshly minted key (or a refusal).
#include <chrono>
#include <cstdint>

#include "fakes/platform_model/state.h"
#include "fakes/json_text.h"
#include "internal/text/format.h"

namespace fakes::model {
namespace {

// Plays the portal's side of a sign-in over two shared tables, State::signIns and State::keys.
// SignInInit files a request under the caller's id, MemberAuthPage marks it opened and may choose
// its outcome, and SignInPoll answers pending until the request is ripe, then refuses it or hands
// out a key. Init must come first: for an unknown id a poll answers expired and the page answers
// 404. KeyAccepted and KeyOwner then look up the bearer key of later requests in the same key
// table.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      // Two hex digits make one byte: "%41" gives 4 * 16 + 1 = 65, the letter A. A percent sign
      // without two hex digits after it is copied as it stands.
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The first value of `name` in a query text, decoded.
std::string queryParam(const std::string& query, const std::string& name) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    // A view of one pair: in "a=1&b=2" the first covers offsets 0 to 2 and the second starts at 4.
    // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value.
    std::string_view pair(query.data() + start, (amp == std::string::npos ? query.size() : amp) - start);
    size_t eq = pair.find('=');
    // Splits at the first "=" only, so the value may contain more of them. A name without "="
    // reads as empty, the same as an absent one.
    if (unescape(pair.substr(0, eq)) == name) return eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return "";
}

std::string bearerKey(const PlatformRequest& req) {
  std::string h = req.Header("Authorization");
  // The prefix is matched exactly, case and single space included; 7 is its length. Other headers
  // give an empty key.
  return h.starts_with("Bearer ") ? h.substr(7) : "";
}

// A key nobody could guess from the request id: sequence plus the clock.
std::string mintKey(State& st) {
  // The counter is raised here and printed below, so two keys from one State differ even if the
  // clock reads the same.
  std::uint64_t mix = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(++st.keySeq));
  return base::Format("emu-key-%d-%x", st.keySeq, mix);
}

}  // namespace

bool KeyAccepted(State& st, const PlatformRequest& req) {
  auto it = st.keys.find(bearerKey(req));
  // A key that is known but expired or disabled is refused too.
  return it != st.keys.end() && it->second.status == "ok";
}

std::string KeyOwner(State& st, const PlatformRequest& req) {
  auto it = st.keys.find(bearerKey(req));
  // The status is not looked at here, so an expired key still leads to its own user.
  return it != st.keys.end() ? it->second.userId : st.opts.userId;
}

Reply SignInInit(State& st, const PlatformRequest& req) {
  std::string id = queryParam(req.query, "cliRequestId");
  if (id.empty()) return Reply{.status = 400, .body = CompactJson({{"status", "missing_request_id"}})};
  std::string user = queryParam(req.query, "userId");
  // A missing or unknown user falls back to the Boss.
  if (user.empty() || FindBy(st.staff, "id", user) == nullptr) user = st.opts.userId;
  // Replaces an earlier request with the same id, which resets its polls, opened mark, outcome and
  // key.
  st.signIns[id] = State::SignIn{.userId = user};
  return Reply{.status = 200, .body = CompactJson({{"status", "ok"}})};
}

Reply SignInPoll(State& st, const PlatformRequest& req) {
  // An unreadable body leaves the id empty. Init never files an empty id, so such a poll is
  // answered as expired.
  std::string id = req.jsonValid ? Member(req.json, "cliRequestId") : "";
  auto it = st.signIns.find(id);
  if (it == st.signIns.end()) return Reply{.status = 200, .body = CompactJson({{"expired", true}})};
  State::SignIn& s = it->second;
  ++s.polls;
  // With signInPolls at 2, polls 1 and 2 answer pending and poll 3 goes on. Opening the link skips
  // the rest of the wait.
  if (!s.opened && s.polls <= st.opts.signInPolls) return Reply{.status = 200, .body = CompactJson({{"auditStatus", 0}})};
  // The outcome chosen on the page wins over the one in the Options. Words not matched below count
  // as approval.
  const std::string outcome = s.outcome.empty() ? st.opts.signInOutcome : s.outcome;
  if (outcome == "rejected") return Reply{.status = 200, .body = CompactJson({{"auditStatus", 2}})};
  if (outcome == "disabled") return Reply{.status = 200, .body = CompactJson({{"auditStatus", 3}})};
  if (outcome == "expired") return Reply{.status = 200, .body = CompactJson({{"expired", true}, {"auditStatus", 1}})};
  if (outcome == "key_expired") return Reply{.status = 200, .body = CompactJson({{"keyExpired", true}})};

  const bool boss = s.userId == st.opts.userId;
  // The key is minted once per request, so repeated polls return the same one. Filing it in
  // st.keys is what makes KeyAccepted take it.
  if (s.key.empty()) {
    s.key = mintKey(st);
    st.keys[s.key] = State::IssuedKey{.userId = s.userId, .isBoss = boss};
  }
  std::string name = st.opts.username;
  if (Json* staff = FindBy(st.staff, "id", s.userId)) name = Text((*staff)["username"]);
  // Ids go out as JSON numbers, as the portal sends them.
  base::OrderedJson reply = {{"auditStatus", 1},
                             {"apiKey", s.key},
                             {"isBoss", boss},
                             {"username", name},
                             {"userId", IdValue(s.userId)},
                             {"companyId", IdValue(st.opts.companyId)}};
  // An approval that names no user (the key then goes to the system keychain).
  if (outcome == "approved_without_user") reply.erase("userId");
  return Reply{.status = 200, .body = CompactJson(reply)};
}

Reply MemberAuthPage(State& st, const PlatformRequest& req) {
  std::string id = queryParam(req.query, "cliRequestId");
  auto it = st.signIns.find(id);
  if (it == st.signIns.end()) {
    return Reply{.status = 404, .body = "<html><body>未找到该登录请求</body></html>\n", .contentType = "text/html; charset=utf-8"};
  }
  it->second.opened = true;
  // Opening the link again without an outcome keeps the one chosen earlier.
  if (std::string outcome = queryParam(req.query, "outcome"); !outcome.empty()) it->second.outcome = outcome;
  return Reply{.status = 200,
               .body = "<html><body>应用已创建，请回到命令行继续</body></html>\n",
               .contentType = "text/html; charset=utf-8"};
}

}  // namespace fakes::model
