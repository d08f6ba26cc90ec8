/*
 * Builds the JSON envelopes and writes them through base::JsonWriter. The success printers all
 * lead to one template that streams its text in chunks, and raw values take a similar path without
 * the envelope. Error envelopes are built whole in memory and written once. Both kinds of envelope
 * ask the process-wide notice hook for extra data before they produce any text. The hook is shared
 * state guarded by a mutex, which is held only while the hook is replaced or copied.
 */
#include "internal/output/envelope.h"

#include <mutex>
#include <utility>

#include "internal/output/errors.h"

namespace output {

namespace {

std::mutex& noticeMutex() {
  static std::mutex mu;
  return mu;
}

// Callers must hold noticeMutex() while they use the returned reference.
NoticeFunc& noticeHook() {
  static NoticeFunc hook;
  return hook;
}

void writeNotice(base::JsonWriter& jw, const std::optional<base::Json>& notice) {
  if (!notice) return;
  jw.Key("_notice");
  jw.Value(*notice);
}

void writeDetail(base::JsonWriter& jw, const ErrDetail& d) {
  jw.BeginObject();
  jw.Key("type");
  jw.String(d.Type);
  if (d.Code != 0) {
    jw.Key("code");
    jw.Int(d.Code);
  }
  jw.Key("message");
  jw.String(d.Message);
  if (!d.Hint.empty()) {
    jw.Key("hint");
    jw.String(d.Hint);
  }
  if (d.Detail && !d.Detail->is_null()) {  // a JSON null counts as absent
    jw.Key("detail");
    jw.Value(*d.Detail);
  }
  if (!d.RequestID.empty()) {
    jw.Key("requestId");
    jw.String(d.RequestID);
  }
  jw.EndObject();
}

}  // namespace

void SetNoticeFunc(NoticeFunc f) {
  std::lock_guard lock(noticeMutex());
  noticeHook() = std::move(f);
}

std::optional<base::Json> CurrentNotice() {
  NoticeFunc f;
  {
    std::lock_guard lock(noticeMutex());
    // The hook is copied under the lock but called after its release, so a slow hook blocks nobody
    // and a hook that calls SetNoticeFunc does not deadlock. A call already under way may
    // therefore still run a hook that has just been replaced.
    f = noticeHook();
  }
  if (!f) return std::nullopt;
  std::optional<base::Json> n = f();
  // Null and {} both count as no notice, which keeps an empty "_notice" key out of the envelope.
  if (!n || n->is_null() || (n->is_object() && n->empty())) return std::nullopt;
  return n;
}

std::string EncodeJSON(const base::Json& v) {
  std::string out;
  base::JsonWriter jw(out);
  jw.Value(v);
  out += '\n';
  return out;
}

base::Error PrintJSON(base::Writer& w, const std::optional<base::Json>& data, const std::optional<Meta>& meta) {
  // Passes a pointer into the caller's optional, so the data is not copied again. A present JSON
  // null gives a non-null pointer and still prints "data": null.
  return printEnvelope(w, data ? &*data : nullptr, meta);
}

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

// The envelope around a value view (nullptr: no "data"), streamed to w.
template <class V>
base::Error writeEnvelope(base::Writer& w, const V* data, const std::optional<Meta>& meta) {
  // Fetched before streaming starts, so the hook runs before the first byte of the envelope goes
  // out.
  std::optional<base::Json> notice = CurrentNotice();
  std::string out;
  base::JsonWriter jw(out);
  jw.StreamTo(w, kChunk);
  jw.BeginObject();
  jw.Key("ok");
  jw.Bool(true);
  if (data != nullptr) {
    jw.Key("data");
    jw.View(*data);
  }
  if (meta) {
    jw.Key("meta");
    jw.BeginObject();
    // A count of 0 is left out, so a Meta with nothing set still prints as an empty "meta" object.
    if (meta->Count != 0) {
      jw.Key("count");
      jw.Int(meta->Count);
    }
    if (!meta->RequestID.empty()) {
      jw.Key("requestId");
      jw.String(meta->RequestID);
    }
    jw.EndObject();
  }
  writeNotice(jw, notice);
  jw.EndObject();
  // Appended straight to the buffer that jw writes into, and before Finish(), so that the line
  // break leaves with the last of the text.
  out += '\n';
  return jw.Finish();
}

template <class V>
base::Error writeRaw(base::Writer& w, const V& v) {
  std::string out;
  base::JsonWriter jw(out);
  jw.StreamTo(w, kChunk);
  jw.View(v);
  out += '\n';
  return jw.Finish();
}

}  // namespace

base::Error printEnvelope(base::Writer& w, const base::Json* data, const std::optional<Meta>& meta) {
  // The view type is spelled out because nullptr gives the template nothing to deduce V from.
  if (data == nullptr) return writeEnvelope<base::NlohmannView<base::Json>>(w, nullptr, meta);
  base::NlohmannView<base::Json> view(*data);
  return writeEnvelope(w, &view, meta);
}

base::Error printEnvelope(base::Writer& w, const base::JsonRef* data, const std::optional<Meta>& meta) {
  return writeEnvelope(w, data, meta);
}

base::Error PrintJSONDoc(base::Writer& w, const base::JsonRef* data, const std::optional<Meta>& meta) {
  return writeEnvelope(w, data, meta);
}

base::Error PrintOrderedJSON(base::Writer& w, const base::OrderedJson& data) {
  base::NlohmannView<base::OrderedJson> view(data);
  return writeEnvelope(w, &view, std::nullopt);
}

base::Error PrintRawJSON(base::Writer& w, const base::Json& v) { return writeRaw(w, base::NlohmannView<base::Json>(v)); }
base::Error PrintRawJSON(base::Writer& w, const base::NlohmannView<base::Json>& v) { return writeRaw(w, v); }
base::Error PrintRawJSON(base::Writer& w, const base::JsonRef& v) { return writeRaw(w, v); }

void WriteErrorEnvelope(base::Writer& w, const base::Error& err) {
  const ExitError* ee = AsExitError(err);
  // An exit error without detail prints nothing here, and the notice hook is not called either.
  if (ee == nullptr || !ee->Detail) return;
  std::optional<base::Json> notice = CurrentNotice();
  std::string out;
  base::JsonWriter jw(out);
  jw.BeginObject();
  jw.Key("ok");
  jw.Bool(false);
  jw.Key("error");
  writeDetail(jw, *ee->Detail);
  writeNotice(jw, notice);
  jw.EndObject();
  out += '\n';
  (void)w.Write(out);
}

}  // namespace output
