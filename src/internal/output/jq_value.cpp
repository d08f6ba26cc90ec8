/*
 * Builds engine values from JSON trees and writes engine values back as compact text, walking both
 * by recursion rather than through a text form. Both FromJson overloads end in one template,
 * fromView, with a fresh SharedTexts per call, so shared texts last for one conversion only.
 * AppendJson hands its value to appendJson. In both directions the depth left drops by one per
 * array or object. Reference counts matter throughout: many jv calls consume their argument, hence
 * a jv_copy wherever the value is still needed.
 */
#include "internal/output/jq_value.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "internal/text/format.h"

namespace output::jqvalue {

namespace {

// The engine's texts met so far, so that the records of a list share their
// keys and their short repeated values (codes, dates, names of a few
// groups) where the engine's own parser copies each one into every record.
// Texts and their number are bounded: an object keyed by ids, or a column
// of unique values, adds texts that never come again.
class SharedTexts {
 public:
  SharedTexts() = default;
  // Copying is off because the map owns one reference per text and the destructor frees it; a
  // copied map would free the same references twice.
  SharedTexts(const SharedTexts&) = delete;
  SharedTexts& operator=(const SharedTexts&) = delete;
  ~SharedTexts() {
    for (auto& [k, v] : texts_) jv_free(v);
  }
  // The engine's text of an object key (which must outlive this).
  jv Key(std::string_view key) { return of(key, kMaxKey); }
  // The engine's text of a string value (which must outlive this).
  jv Value(std::string_view text) { return of(text, kMaxValue); }

 private:
  // Returns a reference the caller owns. A text longer than maxShared is made anew and not looked
  // up; a known one costs only a higher reference count.
  jv of(std::string_view text, std::size_t maxShared) {
    if (text.size() > maxShared) return jv_string_sized(text.data(), static_cast<int>(text.size()));
    auto it = texts_.find(text);
    if (it != texts_.end()) return jv_copy(it->second);
    jv made = jv_string_sized(text.data(), static_cast<int>(text.size()));
    // The map's key is a view of the caller's bytes, not of the jv, so those bytes must stay in
    // place until the conversion ends. At 8192 entries nothing more is added, but texts already
    // held are still found.
    if (texts_.size() < kMaxTexts) texts_.emplace(text, jv_copy(made));
    return made;
  }

  static constexpr std::size_t kMaxKey = 64;
  static constexpr std::size_t kMaxValue = 24;
  static constexpr std::size_t kMaxTexts = 8192;
  std::unordered_map<std::string_view, jv> texts_;
};

template <class V>
jv fromView(const V& v, int depthLeft, SharedTexts& texts) {
  switch (v.kind()) {
    case base::JsonKind::Null: return jv_null();
    case base::JsonKind::Bool: return v.boolean() ? jv_true() : jv_false();
    case base::JsonKind::Int: return jv_number(static_cast<double>(v.int64()));
    case base::JsonKind::Uint: return jv_number(static_cast<double>(v.uint64()));
    case base::JsonKind::Double: return jv_number(v.dbl());
    // Takes the nearest double, so digits beyond its precision are lost.
    case base::JsonKind::BigInt: return jv_number(std::strtod(std::string(v.literal()).c_str(), nullptr));
    case base::JsonKind::String: {
      return texts.Value(v.str());
    }
    case base::JsonKind::Array: {
      // Only containers use up depth: with maxDepth 1, [1] converts, while [[1]] reaches the inner
      // list at 0 and the whole result is invalid.
      if (depthLeft == 0) return jv_invalid();
      jv out = jv_array_sized(static_cast<int>(v.size()));
      bool ok = true;
      v.forEachElement([&](const V& e) {
        if (!ok) return;
        jv item = fromView(e, depthLeft - 1, texts);
        if (!jv_is_valid(item)) {
          jv_free(out);
          // The invalid item replaces the partial list and travels up through each level; ok makes
          // the remaining elements do nothing.
          out = item;
          ok = false;
          return;
        }
        out = jv_array_append(out, item);
      });
      return out;
    }
    case base::JsonKind::Object: {
      if (depthLeft == 0) return jv_invalid();
      jv out = jv_object();
      bool ok = true;
      v.forEachMember([&](std::string_view k, const V& m) {
        if (!ok) return;
        jv item = fromView(m, depthLeft - 1, texts);
        if (!jv_is_valid(item)) {
          jv_free(out);
          out = item;
          ok = false;
          return;
        }
        // jv_object_set takes over out, the key and the item, so none of them is freed here.
        out = jv_object_set(out, texts.Key(k), item);
      });
      return out;
    }
  }
  return jv_null();
}

// The bytes of a jv string (which may hold NUL); borrows it.
std::string_view stringBytes(const jv& s) {
  // jv_string_length_bytes consumes its argument, so it gets a copy. The view is valid only while
  // the caller holds s.
  return {jv_string_value(s), static_cast<std::size_t>(jv_string_length_bytes(jv_copy(s)))};
}

bool appendJson(std::string& out, jv v, int depthLeft) {
  switch (jv_get_kind(v)) {
    case JV_KIND_INVALID:
    case JV_KIND_NULL:
      out += "null";
      return true;
    case JV_KIND_FALSE:
      out += "false";
      return true;
    case JV_KIND_TRUE:
      out += "true";
      return true;
    case JV_KIND_NUMBER: {
      double d = jv_number_value(v);
      if (std::isnan(d)) {
        out += "null";
      } else {
        // JSON has no infinity; copysign keeps the sign, so minus infinity prints as -DBL_MAX.
        out += base::FormatFloatJSON(std::isinf(d) ? std::copysign(DBL_MAX, d) : d);
      }
      return true;
    }
    case JV_KIND_STRING:
      base::AppendJsonString(out, stringBytes(v), false);
      return true;
    case JV_KIND_ARRAY: {
      if (depthLeft == 0) return false;
      out += '[';
      int n = jv_array_length(jv_copy(v));
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        // jv_array_get consumes the array and returns an owned item; without the copy, the loop
        // would release v, which is only borrowed.
        jv item = jv_array_get(jv_copy(v), i);
        bool ok = appendJson(out, item, depthLeft - 1);
        jv_free(item);
        if (!ok) return false;
      }
      out += ']';
      return true;
    }
    case JV_KIND_OBJECT: {
      if (depthLeft == 0) return false;
      out += '{';
      bool first = true;
      for (int it = jv_object_iter(v); jv_object_iter_valid(v, it); it = jv_object_iter_next(v, it)) {
        if (!first) out += ',';
        first = false;
        jv key = jv_object_iter_key(v, it);
        base::AppendJsonString(out, stringBytes(key), false);
        jv_free(key);
        out += ':';
        jv item = jv_object_iter_value(v, it);
        bool ok = appendJson(out, item, depthLeft - 1);
        jv_free(item);
        if (!ok) return false;
      }
      out += '}';
      return true;
    }
  }
  out += "null";
  return true;
}

}  // namespace

jv FromJson(const base::Json& v, int maxDepth) {
  SharedTexts texts;
  return fromView(base::NlohmannView<base::Json>(v), maxDepth, texts);
}

jv FromJson(const base::JsonRef& v, int maxDepth) {
  SharedTexts texts;
  return fromView(v, maxDepth, texts);
}

bool AppendJson(std::string& out, jv v, int maxDepth) { return appendJson(out, v, maxDepth); }

}  // namespace output::jqvalue
