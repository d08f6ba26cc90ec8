/*
 * Implements the byte streams over descriptors and strings. FdReader keeps bytes read past a line
 * break in buf_, and its line and read-all methods take from that same buffer, so they can be
 * mixed without losing input. Once fill meets end of input or a read error other than EINTR, it
 * sets eof_ and reads no more.
 */
#include "internal/sys/io.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "internal/text/format.h"

namespace base {

Error FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("write: %s", std::strerror(errno));
    }
    // write may take only part of the data, so the rest goes round again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error StringWriter::Write(std::string_view data) {
  std::lock_guard lk(mu_);
  buf_.append(data);
  return {};
}

std::string StringWriter::str() const {
  std::lock_guard lk(mu_);
  return buf_;
}

bool FdReader::fill() {
  if (eof_) return false;
  char tmp[4096];
  for (;;) {
    ssize_t n = ::read(fd_, tmp, sizeof tmp);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
}

std::optional<std::string> FdReader::ReadLine() {
  // Bytes before this offset hold no line break, so a long line is not rescanned after each fill.
  size_t searched = 0;
  for (;;) {
    auto nl = buf_.find('\n', searched);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl + 1);
      buf_.erase(0, nl + 1);
      return line;
    }
    searched = buf_.size();
    if (!fill()) break;
  }
  if (buf_.empty()) return std::nullopt;
  std::string line;
  line.swap(buf_);
  return line;
}

namespace {

Error lineTooLong(size_t max) { return Errorf("line longer than %d bytes", static_cast<long long>(max)); }

// Bytes of a line without its line break.
size_t contentLength(const std::string& line) {
  // Both "ab\n" and "ab" count as 2.
  return !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
}

}  // namespace

Result<std::optional<std::string>> Reader::ReadLineMax(size_t max) {
  std::optional<std::string> line = ReadLine();
  if (line && contentLength(*line) > max) return Fail(lineTooLong(max));
  return line;
}

Result<std::optional<std::string>> FdReader::ReadLineMax(size_t max) {
  size_t searched = 0;
  for (;;) {
    auto nl = buf_.find('\n', searched);
    if (nl != std::string::npos) {
      // The break's index equals the bytes before it: with max 3, "abc\n" passes and "abcd\n"
      // fails.
      if (nl > max) return Fail(lineTooLong(max));
      std::string line = buf_.substr(0, nl + 1);
      buf_.erase(0, nl + 1);
      return std::optional<std::string>(std::move(line));
    }
    // No line break yet: more than `max` bytes can only be a line too long.
    if (buf_.size() > max) return Fail(lineTooLong(max));
    // At most max bytes are held here, and one fill adds at most 4096.
    searched = buf_.size();
    if (!fill()) break;
  }
  // A successful result holding an empty optional means end of input, not failure.
  if (buf_.empty()) return std::optional<std::string>();
  std::string line;
  line.swap(buf_);
  return std::optional<std::string>(std::move(line));
}

std::string FdReader::ReadAll() {
  while (fill()) {
  }
  std::string all;
  all.swap(buf_);
  return all;
}

std::optional<std::string> StringReader::ReadLine() {
  if (pos_ >= s_.size()) return std::nullopt;
  auto nl = s_.find('\n', pos_);
  // For "ab\ncd" the first end is 3, giving "ab\n", and the next is 5, giving "cd".
  size_t end = nl == std::string::npos ? s_.size() : nl + 1;
  std::string line = s_.substr(pos_, end - pos_);
  pos_ = end;
  return line;
}

std::string StringReader::ReadAll() {
  std::string rest = pos_ < s_.size() ? s_.substr(pos_) : std::string();
  pos_ = s_.size();
  return rest;
}

}  // namespace base
