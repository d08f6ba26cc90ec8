/*
 * Turns a mistyped command or flag into an error that carries likely corrections. The two error
 * builders collect the visible names of a command and pass them to Suggest, which ranks them by
 * edit distance. The result travels as an UnknownWord payload, which UnknownWordHint later renders
 * as text.
 */
#include "internal/cmdutil/usage_error.h"

#include <algorithm>
#include <cctype>

#include "internal/cmdutil/command.h"
#include "internal/text/format.h"

namespace cmdutil {

namespace {

// The unsigned cast matters: tolower is undefined for negative values, which the bytes of
// non-ASCII text can be where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits (insert, delete, replace, swap of neighbours) between a and b.
size_t distance(std::string_view a, std::string_view b) {
  // d[i][j] is the cost of turning the first i characters of a into the first j of b; row and
  // column 0 are pure deletions and insertions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of neighbours costs 1 instead of two replacements, so "fromat" is one edit away
      // from "format".
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> Suggest(std::string_view typed, const std::vector<std::string>& candidates) {
  // For "--fromat" the word starts at index 2, giving 8 - 2 = 6 letters and two edits. For dashes
  // alone the search finds nothing, min clamps the result to the size, and letters is 0.
  std::vector<std::pair<size_t, std::string>> scored;
  // Dashes do not count as characters of the word.
  const size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
  // Two edits turn most short words into another one: one edit there.
  const size_t kMaxEdits = letters <= 4 ? 1 : 2;
  for (const std::string& c : candidates) {
    // Only an exact match is skipped; a name differing just in case stays, at distance 0.
    if (c == typed) continue;
    size_t d = distance(typed, c);
    // A prefix match keeps its real distance: "st" brings in "staff" at 3, behind closer names.
    // Without the two-letter minimum a bare "--" would match every long flag.
    if (d <= kMaxEdits || (letters >= 2 && startsWithNoCase(c, typed))) scored.emplace_back(d, c);
  }
  // Stable, so names at equal distance keep the order of the candidates.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [d, c] : scored) out.push_back(std::move(c));
  return out;
}

base::Error UnknownCommandError(const Command& cmd, const std::string& word) {
  std::vector<std::string> names;
  for (const Command* c : cmd.SortedCommands()) {
    if (!c->Hidden()) names.push_back(c->Name());
  }
  return base::Error::WithPayload(base::Format("unknown command %q for %q", word, cmd.CommandPath()),
                                  UnknownWord{cmd.CommandPath(), Suggest(word, names)});
}

base::Error UnknownFlagError(const Command& cmd, std::string message, std::string_view typed) {
  std::vector<std::string> names;
  for (const Flag* f : cmd.AllFlags()) {
    if (!f->Hidden()) names.push_back("--" + f->Name());
  }
  std::vector<std::string> close;
  // Names carry their dashes to compare like with like; a short flag such as "-x" gets no
  // suggestions.
  if (typed.starts_with("--")) close = Suggest(typed, names);
  return base::Error::WithPayload(std::move(message), UnknownWord{cmd.CommandPath(), std::move(close)});
}

std::string UnknownWordHint(const UnknownWord& w) {
  std::string out;
  if (!w.Suggestions.empty()) {
    out += "\n你是不是想输入:\n";
    for (const std::string& s : w.Suggestions) out += "    " + s + "\n";
  }
  out += "\n运行 '" + w.CommandPath + " --help' 查看可用的命令和参数\n";
  return out;
}

}  // namespace cmdutil
