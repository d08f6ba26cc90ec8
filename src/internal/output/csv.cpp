// CSV output.
#include <string>
#include <vector>

#include "internal/text/utf8.h"
#include "internal/output/envelope.h"
#include "internal/output/format.h"
#include "internal/output/render.h"

namespace output {

namespace {

// Collects output in a fixed-size buffer and writes it in full chunks; after
// the first write error every later write is dropped and that error kept.
class BufferedWriter {
 public:
  static constexpr std::size_t kSize = 4096;

  explicit BufferedWriter(base::Writer& w) : w_(w) { buf_.reserve(kSize); }

  // Fills the buffer to exactly kSize before each flush, so long data is split across chunks. With
  // 4090 bytes held, a 10-byte write stores 6, flushes 4096, then keeps the other 4.
  void Write(std::string_view data) {
    while (!err_ && !data.empty()) {
      std::size_t room = kSize - buf_.size();
      if (data.size() < room) {
        buf_.append(data);
        return;
      }
      buf_.append(data.substr(0, room));
      data.remove_prefix(room);
      Flush();
    }
  }
  void Write(char c) { Write(std::string_view(&c, 1)); }

  base::Error Flush() {
    if (!err_ && !buf_.empty()) err_ = w_.Write(buf_);
    // Cleared even after a failure. Write counts on an empty buffer after each flush to find room
    // again.
    buf_.clear();
    return err_;
  }
  const base::Error& err() const { return err_; }

 private:
  base::Writer& w_;
  std::string buf_;
  base::Error err_;
};

// An empty field stays bare, while a field that is exactly a backslash and a dot is quoted.
// Otherwise quotes are needed for a comma, quote or line break anywhere, or for white space as the
// first character. Trailing blanks alone do not call for them.
bool needsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  char32_t r;
  base::Utf8Decode(field, 0, r);
  return isUnicodeSpace(r);
}

void writeField(BufferedWriter& out, std::string_view field) {
  if (!needsQuotes(field)) {
    out.Write(field);
    return;
  }
  out.Write('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '"') {
      // Copies the run up to and including the quote, then the next write doubles it: a"b comes
      // out as "a""b".
      out.Write(field.substr(start, i + 1 - start));
      out.Write('"');
      start = i + 1;
    }
  }
  out.Write(field.substr(start));
  out.Write('"');
}

template <class V>
base::Error formatCSV(base::Writer& w, const V& v) {
  if (!render::isTabular(v)) return PrintRawJSON(w, v);
  const std::vector<std::string_view> keys = render::columns(v);

  BufferedWriter out(w);
  for (std::size_t c = 0; c < keys.size(); ++c) {
    if (c > 0) out.Write(',');
    writeField(out, keys[c]);
  }
  out.Write('\n');
  std::string scratch;
  v.forEachElement([&](const V& rec) {
    // Returning only skips this record. The iteration still visits the rest, but no more cells are
    // rendered once a write has failed.
    if (out.err()) return;
    render::forEachCell(rec, keys, scratch, [&](std::size_t c, std::string_view cell) {
      if (c > 0) out.Write(',');
      writeField(out, cell);
    });
    out.Write('\n');
  });
  // Pushes out the last partial chunk and also reports an error kept from an earlier flush.
  return out.Flush();
}

}  // namespace

base::Error FormatAsCSV(base::Writer& w, const base::Json& v) { return formatCSV(w, base::NlohmannView<base::Json>(v)); }
base::Error FormatAsCSV(base::Writer& w, const base::JsonRef& v) { return formatCSV(w, v); }

}  // namespace output
