// The rendering steps table and CSV output share, written once over a value
// view (base/json_view.h) so decoded trees and compact documents print the
// same bytes.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/text/format.h"
#include "internal/json/json_view.h"

namespace output::render {

// True for a non-empty list whose every element is an object.
template <class V>
bool isTabular(const V& v) {
  if (v.kind() != base::JsonKind::Array || v.size() == 0) return false;
  bool all = true;
  v.forEachElement([&](const V& e) { all = all && e.kind() == base::JsonKind::Object; });
  return all;
}

template <class I>
void appendInt(std::string& out, I i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

// The cell text of a value: "<nil>" for null, texts as they are, integers
// exactly, other numbers in short %g form, lists as "[a b]", objects as
// "map[k:v ...]" in key order.
template <class V>
void appendCell(std::string& out, const V& v) {
  switch (v.kind()) {
    case base::JsonKind::Null: out += "<nil>"; return;
    case base::JsonKind::String: out += v.str(); return;
    case base::JsonKind::Bool: out += v.boolean() ? "true" : "false"; return;
    case base::JsonKind::Int: appendInt(out, v.int64()); return;
    case base::JsonKind::Uint: appendInt(out, v.uint64()); return;
    case base::JsonKind::BigInt: out += v.literal(); return;
    case base::JsonKind::Double: out += base::FormatFloatG(v.dbl()); return;
    case base::JsonKind::Array: {
      out += '[';
      bool first = true;
      v.forEachElement([&](const V& e) {
        if (!first) out += ' ';
        first = false;
        appendCell(out, e);
      });
      out += ']';
      return;
    }
    case base::JsonKind::Object: {
      out += "map[";
      bool first = true;
      v.forEachMember([&](std::string_view k, const V& m) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        appendCell(out, m);
      });
      out += ']';
      return;
    }
  }
}

// The cell text of v: a view of the string itself when v is a string, else
// the text built in `scratch`.
template <class V>
std::string_view cellText(const V& v, std::string& scratch) {
  if (v.kind() == base::JsonKind::String) return v.str();
  scratch.clear();
  appendCell(scratch, v);
  return scratch;
}

// The columns: the first record's keys, in its member order (byte order for
// decoded maps). The views point into the value.
template <class V>
std::vector<std::string_view> columns(const V& list) {
  std::vector<std::string_view> keys;
  list.first().forEachMember([&](std::string_view k, const V&) { keys.push_back(k); });
  return keys;
}

// Calls f(column index, cell text) for each column of the record, in column
// order, "<nil>" for a key the record lacks. Columns and members are both in
// byte order, so one walk over each matches them.
template <class V, class F>
void forEachCell(const V& record, const std::vector<std::string_view>& cols, std::string& scratch, F&& f) {
  std::size_t c = 0;
  record.forEachMember([&](std::string_view k, const V& m) {
    while (c < cols.size() && cols[c] < k) f(c++, std::string_view("<nil>"));
    if (c < cols.size() && cols[c] == k) f(c++, cellText(m, scratch));
  });
  while (c < cols.size()) f(c++, std::string_view("<nil>"));
}

}  // namespace output::render
