// A compact decoded JSON document: how the program reads what a peer answers.
// Every open-platform reply (the api command and every service's shortcuts,
// one page or many) is read into one, and the writers print straight from it.
// Values the program builds itself (request bodies, its own files, records
// it prints) stay on the nlohmann tree of json.h.
//
// The text is kept in one padded buffer and parsed (simdjson On-Demand) into a
// flat tape of 8-byte nodes in document order: no allocation per value,
// strings without escapes and number literals are views into the buffer,
// unescaped strings live in a small arena of the document. Integers keep their
// exact value (int64/uint64, or their literal text beyond 64 bits); other
// numbers are doubles. Ill-formed UTF-8 and lone surrogate escapes read as
// U+FFFD; objects are seen with their keys in byte order, each key once (the
// last of duplicate keys wins), like base::Json. The nesting limit is
// kMaxJsonDepth, as for ParseJson, and parse errors carry ParseJson's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/json/json_view.h"
#include "internal/sys/bigblock.h"

namespace base {

// Text with the zeroed tail the fast parser may read past its end. Grows in
// place where the allocator can (large blocks are remapped, not copied).
class PaddedBuffer {
 public:
  static constexpr std::size_t kPadding = 64;

  PaddedBuffer() = default;
  explicit PaddedBuffer(std::string_view text);
  ~PaddedBuffer();
  PaddedBuffer(PaddedBuffer&& o) noexcept;
  PaddedBuffer& operator=(PaddedBuffer&& o) noexcept;
  PaddedBuffer(const PaddedBuffer&) = delete;
  PaddedBuffer& operator=(const PaddedBuffer&) = delete;

  // Room for n bytes of text in all (a hint; Append grows past it).
  void Reserve(std::size_t n);
  void Append(std::string_view chunk);
  const char* data() const { return p_ != nullptr ? p_ : ""; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data(), size_}; }

 private:
  void grow(std::size_t need);
  char* p_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;  // text capacity; kPadding more bytes are allocated
};

class JsonDoc;
class AddedMembers;

// A view of one value of a JsonDoc (see json_view.h for the interface), or of
// a list made of the elements of several arrays (pages collected one by one).
class JsonRef {
 public:
  JsonRef() = default;
  JsonRef(const JsonDoc* doc, std::uint32_t node) : doc_(doc), node_(node) {}
  // The list of every element of the given arrays, in order (non-arrays add
  // nothing). `parts` must outlive the view.
  static JsonRef Concat(const std::vector<JsonRef>* parts) {
    JsonRef r;
    r.parts_ = parts;
    return r;
  }
  // The list seen with members added to each of its object elements
  // (`added` must outlive the view).
  static JsonRef WithAddedMembers(const JsonRef& list, const AddedMembers* added) {
    JsonRef r = list;
    r.added_ = added;
    r.record_ = false;
    return r;
  }
  // A JSON null.
  static JsonRef Null();

  JsonKind kind() const;
  bool boolean() const;
  std::int64_t int64() const;
  std::uint64_t uint64() const;
  double dbl() const;
  std::string_view str() const;
  std::string_view literal() const;
  std::size_t size() const;
  JsonRef first() const;
  // The member with this key, if any.
  std::optional<JsonRef> find(std::string_view key) const;
  bool isNull() const { return kind() == JsonKind::Null; }

  template <class F>
  void forEachElement(F&& f) const;
  template <class F>
  void forEachMember(F&& f) const;

  // A copy as an nlohmann value (integers beyond 64 bits become doubles,
  // as ParseJson reads them).
  Json ToJson() const;

 private:
  // This view without added members.
  JsonRef plain() const {
    JsonRef r = *this;
    r.added_ = nullptr;
    r.record_ = false;
    return r;
  }
  // The elements / members the value itself holds, without added members.
  template <class F>
  void forEachOwnElement(F&& f) const;
  template <class F>
  void forEachOwnMember(F&& f) const;
  template <class F>
  void forEachMemberWithAdded(F&& f) const;

  const JsonDoc* doc_ = nullptr;
  std::uint32_t node_ = 0;
  bool record_ = false;  // an element of a list with added members
  const std::vector<JsonRef>* parts_ = nullptr;
  const AddedMembers* added_ = nullptr;
};

// Members that the object elements of a list gain when the list is seen
// through JsonRef::WithAddedMembers: columns a command derives from a
// record's own values, printed as if the record held them. A key the record
// has already is shown with the added value.
class AddedMembers {
 public:
  static constexpr std::size_t kMax = 8;
  struct Member {
    std::string_view key;
    JsonRef value;
  };
  virtual ~AddedMembers() = default;
  // Fills out[0, n) with the members this record gains, in byte order of
  // their keys and each key once, and returns n (at most kMax). The views
  // must stay valid while the list is seen.
  virtual std::size_t Of(const JsonRef& record, Member* out) const = 0;
};

class JsonDoc {
 public:
  // One value in 8 bytes. head: tag (bits 0-3), text in the arena (bit 4),
  // members reordered (bit 5), size (bits 6-31: bytes of a text, elements or
  // members of a container). pos: offset of the text (strings, number
  // literals) or, for containers, the index of the node after the subtree.
  struct Node {
    std::uint32_t head;
    std::uint32_t pos;
  };
  enum Tag : std::uint32_t { kNull, kFalse, kTrue, kInt, kUint, kDouble, kBigInt, kString, kArray, kObject };
  static constexpr std::uint32_t kTagMask = 0xF;
  static constexpr std::uint32_t kInArena = 1u << 4;
  static constexpr std::uint32_t kReordered = 1u << 5;
  static constexpr int kSizeShift = 6;
  static constexpr std::size_t kMaxSize = (std::size_t{1} << (32 - kSizeShift)) - 1;

  JsonDoc() = default;
  JsonDoc(JsonDoc&&) noexcept = default;
  JsonDoc& operator=(JsonDoc&&) noexcept = default;

  // Parses the text, taking its buffer. Errors are ParseJson's for the same text.
  static Result<JsonDoc> Parse(PaddedBuffer text);
  static Result<JsonDoc> Parse(std::string_view text) { return Parse(PaddedBuffer(text)); }
  // The document of an already decoded value (texts copied).
  static Result<JsonDoc> FromJson(const Json& v);

  JsonRef Root() const { return JsonRef(this, 0); }
  // The text the document was parsed from (after any UTF-8 repair).
  std::string_view Text() const { return buf_.view(); }
  // Bytes held: text, tape, arena and member orders.
  std::size_t MemoryUsage() const;

 private:
  friend class JsonRef;
  friend class JsonDocBuilder;
  const Node& node(std::uint32_t i) const { return nodes_[i]; }
  static std::uint32_t tag(const Node& n) { return n.head & kTagMask; }
  static std::uint32_t size(const Node& n) { return n.head >> kSizeShift; }
  std::string_view text(const Node& n) const {
    const char* base = (n.head & kInArena) ? arena_.data() : buf_.data();
    return {base + n.pos, size(n)};
  }
  // Index of the node after the value at i.
  std::uint32_t after(std::uint32_t i) const {
    const Node& n = nodes_[i];
    return tag(n) >= kArray ? n.pos : i + 1;
  }
  // The key node indices of a reordered object, in byte order of the keys.
  const std::uint32_t* order(std::uint32_t i) const;

  PaddedBuffer buf_;
  std::vector<Node, BlockAllocator<Node>> nodes_;
  std::string arena_;                 // unescaped strings; texts of values decoded elsewhere
  std::vector<std::uint32_t> order_;  // key node indices of reordered objects
  std::vector<std::pair<std::uint32_t, std::uint32_t>> orderOf_;  // (object node, offset in order_), by node
};

// A parser to keep while parsing many pages in a row: its buffers serve them
// all. Use one per thread.
class JsonDocParser {
 public:
  JsonDocParser();
  ~JsonDocParser();
  JsonDocParser(const JsonDocParser&) = delete;
  JsonDocParser& operator=(const JsonDocParser&) = delete;
  // Parses the text, taking its buffer on success; on failure the text is
  // left where it was. Errors are ParseJson's for the same text.
  Result<JsonDoc> Parse(PaddedBuffer& text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- inline parts of JsonRef ----

inline JsonKind JsonRef::kind() const {
  if (parts_) return JsonKind::Array;
  static constexpr JsonKind kKinds[] = {JsonKind::Null,   JsonKind::Bool,   JsonKind::Bool,
                                        JsonKind::Int,    JsonKind::Uint,   JsonKind::Double,
                                        JsonKind::BigInt, JsonKind::String, JsonKind::Array,
                                        JsonKind::Object};
  return kKinds[JsonDoc::tag(doc_->node(node_))];
}
inline bool JsonRef::boolean() const { return JsonDoc::tag(doc_->node(node_)) == JsonDoc::kTrue; }
inline std::string_view JsonRef::str() const { return doc_->text(doc_->node(node_)); }
inline std::string_view JsonRef::literal() const { return str(); }

template <class F>
void JsonRef::forEachElement(F&& f) const {
  if (added_ != nullptr && !record_) {
    const AddedMembers* added = added_;
    forEachOwnElement([&](JsonRef e) {
      e.added_ = added;
      e.record_ = true;
      f(e);
    });
    return;
  }
  forEachOwnElement(f);
}

template <class F>
void JsonRef::forEachOwnElement(F&& f) const {
  if (parts_) {
    for (const JsonRef& p : *parts_) {
      if (p.kind() == JsonKind::Array) p.forEachOwnElement(f);
    }
    return;
  }
  const auto& n = doc_->node(node_);
  const std::uint32_t count = JsonDoc::size(n);
  std::uint32_t i = node_ + 1;
  for (std::uint32_t k = 0; k < count; ++k) {
    f(JsonRef(doc_, i));
    i = doc_->after(i);
  }
}

template <class F>
void JsonRef::forEachMember(F&& f) const {
  if (record_ && added_ != nullptr) {
    forEachMemberWithAdded(f);
    return;
  }
  forEachOwnMember(f);
}

template <class F>
void JsonRef::forEachOwnMember(F&& f) const {
  const auto& n = doc_->node(node_);
  const std::uint32_t count = JsonDoc::size(n);
  if (!(n.head & JsonDoc::kReordered)) {
    std::uint32_t i = node_ + 1;
    for (std::uint32_t k = 0; k < count; ++k) {
      f(doc_->text(doc_->node(i)), JsonRef(doc_, i + 1));
      i = doc_->after(i + 1);
    }
    return;
  }
  const std::uint32_t* order = doc_->order(node_);
  for (std::uint32_t k = 0; k < count; ++k) f(doc_->text(doc_->node(order[k])), JsonRef(doc_, order[k] + 1));
}

template <class F>
void JsonRef::forEachMemberWithAdded(F&& f) const {
  const JsonRef own = plain();
  AddedMembers::Member add[AddedMembers::kMax];
  const std::size_t n = added_->Of(own, add);
  std::size_t k = 0;
  own.forEachOwnMember([&](std::string_view key, const JsonRef& v) {
    while (k < n && add[k].key < key) {
      f(add[k].key, add[k].value);
      ++k;
    }
    if (k < n && add[k].key == key) {
      f(add[k].key, add[k].value);
      ++k;
      return;
    }
    f(key, v);
  });
  for (; k < n; ++k) f(add[k].key, add[k].value);
}

}  // namespace base
