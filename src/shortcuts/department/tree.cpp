// Drawing the department tree and finding a parent's depth.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/text/format.h"
#include "internal/output/format.h"
#include "internal/output/human.h"
#include "internal/output/render.h"
#include "shortcuts/department/department.h"

namespace shortcuts::department {
namespace {

struct dept {
  std::string ID;
  std::string Name;
  std::string ParentID;
};

// One department on the way down: its children and the next one to draw.
struct Frame {
  std::vector<size_t> children;
  size_t next = 0;
  size_t prefixLen = 0;  // length of the prefix before this level's children
  size_t pos = 0;        // the department whose children these are
};

}  // namespace

namespace {

// The member of an object with this key, if any (members come in key order).
template <class V>
std::optional<V> member(const V& item, std::string_view key) {
  std::optional<V> found;
  item.forEachMember([&](std::string_view k, const V& v) {
    if (k == key) found = v;
  });
  return found;
}

template <class V>
std::string textOf(const V& item, std::string_view key) {
  auto m = member(item, key);
  if (!m) return "<nil>";
  std::string out;
  output::render::appendCell(out, *m);
  return out;
}

template <class V>
std::string renderTreeOf(const V& list) {
  std::vector<dept> depts;
  std::map<std::string, std::vector<size_t>> children;
  list.forEachElement([&](const V& item) {
    if (item.kind() != base::JsonKind::Object) return;
    depts.push_back({textOf(item, "id"), textOf(item, "name"), textOf(item, "parentId")});
    children[depts.back().ParentID].push_back(depts.size() - 1);
  });
  std::vector<size_t> roots;
  if (auto it = children.find("0"); it != children.end()) {
    roots = it->second;
  } else if (auto nil = children.find("<nil>"); nil != children.end()) {
    roots = nil->second;
  }

  // Depth first without recursion, so a deep hierarchy cannot exhaust the
  // stack; `onPath` holds the departments being drawn above the current one.
  std::string out;
  std::string prefix;
  std::vector<bool> onPath(depts.size(), false);
  std::vector<Frame> stack;
  stack.push_back(Frame{roots, 0, 0, depts.size()});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      prefix.resize(top.prefixLen);
      if (top.pos < depts.size()) onPath[top.pos] = false;
      stack.pop_back();
      continue;
    }
    size_t pos = top.children[top.next++];
    bool last = top.next == top.children.size();
    const dept& d = depts[pos];
    out += prefix;
    out += last ? "└── " : "├── ";
    // Names and ids are shown, never obeyed: one department, one line.
    out += output::HumanText(d.Name) + " (id: " + output::HumanText(d.ID) + ")\n";
    onPath[pos] = true;
    Frame child{{}, 0, prefix.size(), pos};
    if (auto it = children.find(d.ID); it != children.end()) {
      for (size_t c : it->second) {
        if (!onPath[c]) child.children.push_back(c);
      }
    }
    prefix += last ? "    " : "│   ";
    stack.push_back(std::move(child));
  }
  return out;
}

// A department's depth from its "hierarchy" value.
template <class V>
long long depthOf(const V& h) {
  switch (h.kind()) {
    case base::JsonKind::Int: return static_cast<long long>(h.int64());
    case base::JsonKind::Uint: return static_cast<long long>(h.uint64());
    case base::JsonKind::Double:
    case base::JsonKind::BigInt: {
      double v = std::trunc(h.kind() == base::JsonKind::Double ? h.dbl()
                                                              : std::strtod(std::string(h.literal()).c_str(), nullptr));
      if (!(std::fabs(v) < 9.2e18)) return 0LL;
      return static_cast<long long>(v);
    }
    case base::JsonKind::String: {
      const std::string_view s = h.str();
      size_t i = 0;
      bool neg = false;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
      long long v = 0;
      for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        if (v > (9'000'000'000'000'000'000LL - 9) / 10) break;
        v = v * 10 + (s[i] - '0');
      }
      return neg ? -v : v;
    }
    default: return 0;
  }
}

template <class V>
base::Result<long long> lookupHierarchyOf(const V& list, const std::string& parentId) {
  if (list.kind() != base::JsonKind::Array) return base::Fail(base::Error::New("unexpected response format"));
  std::optional<long long> depth;
  list.forEachElement([&](const V& item) {
    if (depth || item.kind() != base::JsonKind::Object || textOf(item, "id") != parentId) return;
    auto h = member(item, "hierarchy");
    if (!h) return;
    const base::JsonKind k = h->kind();
    if (k == base::JsonKind::Null || k == base::JsonKind::Bool || k == base::JsonKind::Array ||
        k == base::JsonKind::Object) {
      return;
    }
    depth = depthOf(*h);
  });
  if (depth) return *depth;
  return base::Fail(base::Errorf("parent department %s not found", parentId));
}

}  // namespace

std::string valueText(const base::Json& item, const char* key) {
  return textOf(base::NlohmannView<base::Json>(item), key);
}

std::string renderTree(const base::Json& list) { return renderTreeOf(base::NlohmannView<base::Json>(list)); }
std::string renderTree(const base::JsonRef& list) { return renderTreeOf(list); }

base::Result<long long> lookupHierarchy(const base::Json& list, const std::string& parentId) {
  return lookupHierarchyOf(base::NlohmannView<base::Json>(list), parentId);
}
base::Result<long long> lookupHierarchy(const base::JsonRef& list, const std::string& parentId) {
  return lookupHierarchyOf(list, parentId);
}

}  // namespace shortcuts::department
