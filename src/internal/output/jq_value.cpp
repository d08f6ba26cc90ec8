#include "internal/output/jq_value.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "internal/text/format.h"

namespace output::jqvalue {

namespace {

jv fromJson(const base::Json& v, int depthLeft) {
  using T = base::Json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      return jv_null();
    case T::boolean:
      return v.get<bool>() ? jv_true() : jv_false();
    case T::number_integer:
      return jv_number(static_cast<double>(v.get<std::int64_t>()));
    case T::number_unsigned:
      return jv_number(static_cast<double>(v.get<std::uint64_t>()));
    case T::number_float:
      return jv_number(v.get<double>());
    case T::string: {
      const auto& s = v.get_ref<const std::string&>();
      return jv_string_sized(s.data(), static_cast<int>(s.size()));
    }
    case T::array: {
      if (depthLeft == 0) return jv_invalid();
      jv out = jv_array_sized(static_cast<int>(v.size()));
      for (const auto& e : v) {
        jv item = fromJson(e, depthLeft - 1);
        if (!jv_is_valid(item)) {
          jv_free(out);
          return item;
        }
        out = jv_array_append(out, item);
      }
      return out;
    }
    case T::object: {
      if (depthLeft == 0) return jv_invalid();
      jv out = jv_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        jv item = fromJson(it.value(), depthLeft - 1);
        if (!jv_is_valid(item)) {
          jv_free(out);
          return item;
        }
        const std::string& k = it.key();
        out = jv_object_set(out, jv_string_sized(k.data(), static_cast<int>(k.size())), item);
      }
      return out;
    }
  }
  return jv_null();
}

// The bytes of a jv string (which may hold NUL); borrows it.
std::string_view stringBytes(const jv& s) {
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

jv FromJson(const base::Json& v, int maxDepth) { return fromJson(v, maxDepth); }

bool AppendJson(std::string& out, jv v, int maxDepth) { return appendJson(out, v, maxDepth); }

}  // namespace output::jqvalue
