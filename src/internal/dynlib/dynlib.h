// Shared libraries opened on first use.
//
// The program's heavy libraries (libcurl, the Secret Service stack, libjq,
// libarchive, libmosquitto) are not linked into the executable: each is opened
// with dlopen by its soname the first time one of its functions is called, so
// a call that needs none of them pays nothing for them at start-up.
//
// Every function the program uses from such a library is defined once in this
// folder with the library's own prototype; the definition forwards to the
// library's symbol. All of a library's symbols are looked up together when it
// is opened, so a forwarder never calls the dynamic loader itself.
//
// A library that cannot be opened, or lacks a symbol, makes `Load` fail with
// "load <soname>: <loader message>". The entry points of each subsystem call
// their library's `Load` first and return that error; a forwarder reached
// anyway returns the library's failure value (a null handle, an error code)
// instead of calling anything.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "internal/base/error.h"

namespace base::dynlib {

// How the library's own references are bound when it is opened. Lazy is how
// a linked library is bound (libraries built with immediate binding stay
// immediate); Now binds everything at once, for code that runs where the
// loader must not be entered (a forked child of a threaded process).
enum class Binding { Lazy, Now };

class Library {
 public:
  // `symbols` must outlive the library (a static table).
  Library(const char* soname, std::span<const char* const> symbols, Binding binding = Binding::Lazy);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Opens the library and resolves every symbol of its table, once; every
  // call gives the same result. Safe for concurrent callers.
  Error Load();
  // True once Load has succeeded.
  bool Ready() const { return ready_.load(std::memory_order_acquire); }
  // The address of symbol `i` of the table; only after a successful Load.
  void* Symbol(std::size_t i) const { return slots_[i]; }
  const char* Soname() const { return soname_; }

 private:
  const char* soname_;
  Binding binding_;
  std::span<const char* const> names_;
  std::vector<void*> slots_;
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  Error err_;
};

// The program's lazily opened libraries. Each object lives, and its library
// stays open, until the process ends: none is destroyed at exit, because a
// thread still running then (a connection being torn down) may call into it.
Library& Curl();       // libcurl.so.4
Library& Secret();     // libsecret-1.so.0 (with glib)
Library& Jq();         // libjq.so.1
Library& Archive();    // libarchive.so.13
Library& Mosquitto();  // libmosquitto.so.1

}  // namespace base::dynlib
