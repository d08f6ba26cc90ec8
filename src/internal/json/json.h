// The one JSON writer of the program. Every JSON text the program prints or
// sends goes through it, so all output shares the same byte-exact rules:
// indentation (or compact), optional HTML-safe escaping, U+2028/U+2029 as
// escapes, invalid UTF-8 as \ufffd, map keys in byte order, integers kept
// exact and floats in their shortest round-trip form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/sys/io.h"
#include "internal/json/json_view.h"

namespace base {

// The tree is for values the program builds and its own small files: request
// bodies, configuration and state files, bridge and relay records, flags
// given as JSON. Replies of the open platform are read into the compact
// document of jsondoc.h instead (base::JsonDoc), which every writer prints too.
using Json = nlohmann::json;                // decoded values: maps sorted by key
using OrderedJson = nlohmann::ordered_json;  // records built in declaration order

struct JsonOptions {
  int indent = 2;           // spaces per level; 0 = compact
  bool escapeHTML = false;  // write <, >, & as \u003c, \u003e, \u0026
};

// Streaming writer appending to a string. Containers are opened and closed
// explicitly; values inside objects follow a Key().
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, JsonOptions opts = {}) : out_(out), opts_(opts) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view k);

  void Null();
  void Bool(bool b);
  void Int(std::int64_t i);
  void Uint(std::uint64_t u);
  void Double(double d);
  void String(std::string_view s);
  // A whole decoded value; object keys come out in byte order.
  void Value(const Json& v);
  // A value built in declaration order; object keys keep their order.
  void Value(const OrderedJson& v);
  // A value seen through a view (json_view.h); members in the view's order.
  // Integers beyond 64 bits are written as their literal text.
  template <class V>
  void View(const V& v);

  // From now on, hands the text gathered so far to `sink` whenever it passes
  // `threshold` bytes (checked before each value) and clears it; after the
  // sink's first error the rest is dropped. Finish() hands over what is left.
  void StreamTo(Writer& sink, size_t threshold = size_t{1} << 20);
  // Writes what is left to the sink (if any) and returns its first error.
  Error Finish();

 private:
  void beforeValue();
  void newline(size_t depth);
  void flush();

  struct Level {
    bool object;
    size_t count;
  };
  std::string& out_;
  JsonOptions opts_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
  Writer* sink_ = nullptr;
  size_t threshold_ = 0;
  Error sinkErr_;
};

template <class V>
void JsonWriter::View(const V& v) {
  switch (v.kind()) {
    case JsonKind::Object:
      BeginObject();
      v.forEachMember([this](std::string_view k, const auto& m) {
        Key(k);
        View(m);
      });
      EndObject();
      break;
    case JsonKind::Array:
      BeginArray();
      v.forEachElement([this](const auto& e) { View(e); });
      EndArray();
      break;
    case JsonKind::String: String(v.str()); break;
    case JsonKind::Bool: Bool(v.boolean()); break;
    case JsonKind::Int: Int(v.int64()); break;
    case JsonKind::Uint: Uint(v.uint64()); break;
    case JsonKind::Double: Double(v.dbl()); break;
    case JsonKind::BigInt:
      beforeValue();
      out_.append(v.literal());
      break;
    case JsonKind::Null: Null(); break;
  }
}

// Appends s as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view s, bool escapeHTML);

// Parses JSON text into a value. Ill-formed UTF-8 and lone surrogate escapes
// read as U+FFFD, as a standard decoder does. Failures (syntax, nesting deeper
// than kMaxJsonDepth) come back as errors with the parser's short message,
// which never quotes an ill-formed byte.
inline constexpr int kMaxJsonDepth = 10000;
Result<Json> ParseJson(std::string_view text);

// The value as text (no trailing line break).
std::string MarshalJson(const Json& v, JsonOptions opts = {});
std::string MarshalJson(const OrderedJson& v, JsonOptions opts = {});

}  // namespace base
