// Drawing the department tree and finding a parent's depth.
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

#include "internal/text/format.h"
#include "internal/output/format.h"
#include "internal/output/human.h"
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

std::string valueText(const base::Json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end()) return "<nil>";
  return output::formatCell(*it);
}

std::string renderTree(const base::Json& list) {
  std::vector<dept> depts;
  std::map<std::string, std::vector<size_t>> children;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    depts.push_back({valueText(item, "id"), valueText(item, "name"), valueText(item, "parentId")});
    children[depts.back().ParentID].push_back(depts.size() - 1);
  }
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

base::Result<long long> lookupHierarchy(const base::Json& list, const std::string& parentId) {
  if (!list.is_array()) return base::Fail(base::Error::New("unexpected response format"));
  for (const auto& item : list) {
    if (!item.is_object() || valueText(item, "id") != parentId) continue;
    auto h = item.find("hierarchy");
    if (h == item.end()) continue;
    if (h->is_number_integer()) return h->is_number_unsigned() ? static_cast<long long>(h->get<unsigned long long>())
                                                               : h->get<long long>();
    if (h->is_number_float()) {
      double v = std::trunc(h->get<double>());
      if (!(std::fabs(v) < 9.2e18)) return 0LL;
      return static_cast<long long>(v);
    }
    if (h->is_string()) {
      const std::string& s = h->get_ref<const std::string&>();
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
  }
  return base::Fail(base::Errorf("parent department %s not found", parentId));
}

}  // namespace shortcuts::department
