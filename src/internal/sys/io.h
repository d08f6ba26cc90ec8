// Byte streams the program reads and writes through, so a command's output
// can go to the process's descriptors or be captured in memory.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace base {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data`; an error when any of it could not be written.
  virtual Error Write(std::string_view data) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to and including the next '\n' (the newline is kept). nullopt at
  // end of input with nothing read; the last line may lack its '\n'.
  virtual std::optional<std::string> ReadLine() = 0;
  // Reads whatever is left.
  virtual std::string ReadAll() = 0;
  // ReadLine for a line of at most `max` bytes before its '\n'. A longer line
  // is an error ("line longer than %d bytes") and the reader's position is then
  // unspecified. This default reads the whole line first; readers of outside
  // input override it to stop at the limit.
  virtual Result<std::optional<std::string>> ReadLineMax(size_t max);
};

// Writes to a file descriptor (not closed on destruction).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Collects everything written; safe for concurrent writers.
class StringWriter : public Writer {
 public:
  Error Write(std::string_view data) override;
  std::string str() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

// Reads from a file descriptor (buffered; not closed on destruction).
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  std::optional<std::string> ReadLine() override;
  std::string ReadAll() override;
  Result<std::optional<std::string>> ReadLineMax(size_t max) override;

 private:
  bool fill();
  int fd_;
  std::string buf_;
  bool eof_ = false;
};

// Reads from a fixed text.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  std::optional<std::string> ReadLine() override;
  std::string ReadAll() override;

 private:
  std::string s_;
  size_t pos_ = 0;
};

}  // namespace base
