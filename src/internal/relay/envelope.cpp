/*
 * Turns the relay records into compact JSON text and back. Encoding assigns members one by one to
 * an ordered object, so the order of the assignments is the order on the wire. Decoding parses the
 * text, wraps the object in a field reader and lets a lambda for the record pull its members out.
 * The reader remembers the first type mismatch and the shared decode step looks at it once at the
 * end, which is why the lambdas contain no error checks.
 */
#include "internal/relay/envelope.h"

#include "internal/text/format.h"
#include "internal/json/json.h"

namespace relay {
namespace {

constexpr base::JsonOptions kWire{.indent = 0, .escapeHTML = true};

// The names end up in mismatch messages. Integers and floating-point values both fall to the
// default case, so they share the name "number".
const char* kindOf(const base::Json& v) {
  switch (v.type()) {
    case base::Json::value_t::string:
      return "string";
    case base::Json::value_t::boolean:
      return "bool";
    case base::Json::value_t::array:
      return "array";
    case base::Json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

// Reads the members of one decoded object into record fields; the first
// mismatch is kept as the error.
class Fields {
 public:
  // Keeps a reference to `obj` and the bare `record` pointer, so both must outlive the reader;
  // decode meets this by holding the parsed value in the same scope.
  Fields(const base::Json& obj, const char* record) : obj_(obj), record_(record) {}

  // Goes through an optional so that a missing or null key leaves `out` at the value it had before
  // the call.
  void Int(const char* key, std::int64_t& out) {
    std::optional<std::int64_t> v;
    OptInt(key, v);
    if (v) out = *v;
  }
  void OptInt(const char* key, std::optional<std::int64_t>& out) {
    const base::Json* v = find(key);
    if (v == nullptr) return;
    // The parser stores large positive integers as unsigned, and converting those above INT64_MAX
    // would turn them negative: 9223372036854775808 is refused here, while 9223372036854775807
    // passes.
    if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX)) {
      out = v->get<std::int64_t>();
      return;
    }
    // For numbers the message quotes the value too, since the kind alone would not explain the
    // refusal: 1.5 for "seq" is reported as "number 1.5".
    std::string what = v->is_number() ? "number " + base::MarshalJson(*v) : kindOf(*v);
    mismatch(key, what, "int64");
  }
  void Str(const char* key, std::string& out) {
    const base::Json* v = find(key);
    if (v == nullptr) return;
    if (v->is_string()) {
      out = v->get_ref<const std::string&>();
      return;
    }
    mismatch(key, kindOf(*v), "string");
  }
  void Bool(const char* key, bool& out) {
    const base::Json* v = find(key);
    if (v == nullptr) return;
    if (v->is_boolean()) {
      out = v->get<bool>();
      return;
    }
    mismatch(key, kindOf(*v), "bool");
  }
  void Strs(const char* key, std::vector<std::string>& out) {
    const base::Json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_array()) {
      mismatch(key, kindOf(*v), "[]string");
      return;
    }
    // Collected aside and moved over at the end, so a bad item halfway through leaves `out`
    // unchanged instead of partly filled.
    std::vector<std::string> items;
    for (const base::Json& item : *v) {
      if (!item.is_string()) {
        mismatch(key, kindOf(item), "string");
        return;
      }
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
  }

  const base::Error& err() const { return err_; }

 private:
  // The member, or nullptr when it is missing, null, or an error was seen.
  const base::Json* find(const char* key) const {
    // Once an error is set every later lookup comes back empty, so the remaining reads do nothing
    // and the first error is not overwritten.
    if (err_) return nullptr;
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void mismatch(const char* key, const std::string& what, const char* type) {
    err_ = base::Error::New(
        base::Format("json: cannot unmarshal %s into field %s.%s of type %s", what, record_, key, type));
  }

  const base::Json& obj_;
  const char* record_;
  base::Error err_;
};

// Parses `json` as an object and hands it to `read`.
template <class T, class F>
base::Result<T> decode(std::string_view json, const char* record, F read) {
  auto parsed = base::ParseJson(json);
  if (!parsed) return base::Fail(parsed.error());
  if (!parsed->is_object()) {
    // A bare JSON null counts as a default-constructed record and `read` is not run; other
    // non-object values are errors.
    if (parsed->is_null()) return T{};
    return base::Fail(
        base::Error::New(base::Format("json: cannot unmarshal %s into value of type %s", kindOf(*parsed), record)));
  }
  T out;
  Fields f(*parsed, record);
  read(f, out);
  // Must follow `read`: fields before the mismatch are already filled in, and this check keeps
  // such a half-read record from being returned.
  if (f.err()) return base::Fail(f.err());
  return out;
}

base::OrderedJson strings(const std::vector<std::string>& v) {
  // Started as an explicit array so that an empty list is written as [] and not as null.
  base::OrderedJson a = base::OrderedJson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

std::string Encode(const ExecuteRequest& r) {
  base::OrderedJson o;
  o["machine_code"] = r.MachineCode;
  o["argv"] = strings(r.Argv);
  return base::MarshalJson(o, kWire);
}

std::string Encode(const Chunk& c) {
  base::OrderedJson o;
  o["v"] = c.V;
  o["request_id"] = c.RequestID;
  o["seq"] = c.Seq;
  o["type"] = c.Type;
  o["data"] = c.Data;
  o["final"] = c.Final;
  // Tests presence, not value: an exit code of 0 is still written as "exit_code":0, and only an
  // unset one is left out.
  if (c.ExitCode) o["exit_code"] = *c.ExitCode;
  if (c.DurationMs) o["duration_ms"] = *c.DurationMs;
  return base::MarshalJson(o, kWire);
}

std::string Encode(const Instruction& i) {
  base::OrderedJson o;
  o["v"] = i.V;
  o["request_id"] = i.RequestID;
  o["machine_code"] = i.MachineCode;
  o["argv"] = strings(i.Argv);
  o["ts"] = i.Ts;
  return base::MarshalJson(o, kWire);
}

std::string Encode(const CancelMessage& m) {
  base::OrderedJson o;
  o["v"] = m.V;
  o["request_id"] = m.RequestID;
  o["type"] = m.Type;
  return base::MarshalJson(o, kWire);
}

std::string Encode(const SessionLost& s) {
  base::OrderedJson o;
  o["v"] = s.V;
  if (!s.RequestID.empty()) o["request_id"] = s.RequestID;
  o["type"] = s.Type;
  return base::MarshalJson(o, kWire);
}

base::Result<ExecuteRequest> DecodeExecuteRequest(std::string_view json) {
  return decode<ExecuteRequest>(json, "ExecuteRequest", [](Fields& f, ExecuteRequest& r) {
    f.Str("machine_code", r.MachineCode);
    f.Strs("argv", r.Argv);
  });
}

base::Result<Chunk> DecodeChunk(std::string_view json) {
  return decode<Chunk>(json, "Chunk", [](Fields& f, Chunk& c) {
    f.Int("v", c.V);
    f.Str("request_id", c.RequestID);
    f.Int("seq", c.Seq);
    f.Str("type", c.Type);
    f.Str("data", c.Data);
    f.Bool("final", c.Final);
    f.OptInt("exit_code", c.ExitCode);
    f.OptInt("duration_ms", c.DurationMs);
  });
}

base::Result<Instruction> DecodeInstruction(std::string_view json) {
  return decode<Instruction>(json, "Instruction", [](Fields& f, Instruction& i) {
    f.Int("v", i.V);
    f.Str("request_id", i.RequestID);
    f.Str("machine_code", i.MachineCode);
    f.Strs("argv", i.Argv);
    f.Int("ts", i.Ts);
  });
}

base::Result<CancelMessage> DecodeCancelMessage(std::string_view json) {
  return decode<CancelMessage>(json, "CancelMessage", [](Fields& f, CancelMessage& m) {
    f.Int("v", m.V);
    f.Str("request_id", m.RequestID);
    f.Str("type", m.Type);
  });
}

base::Result<SessionLost> DecodeSessionLost(std::string_view json) {
  return decode<SessionLost>(json, "SessionLost", [](Fields& f, SessionLost& s) {
    // The struct's defaults serve the sending side. They are cleared before reading so that an
    // object without "type" or "v" decodes to "" and 0 instead of looking like a complete
    // session-lost message.
    s.Type.clear();
    s.V = 0;
    f.Int("v", s.V);
    f.Str("request_id", s.RequestID);
    f.Str("type", s.Type);
  });
}

}  // namespace relay
