// The relay client's side of remote execution: the server-sent event reader
// and its chunk decoder, the other wire records, and the error-body reader.
// Feeding the stream in pieces of any size gives the same output and the
// same result as feeding it whole.
#include "fuzz/fuzz_support.h"
#include "internal/sys/io.h"
#include "internal/output/errors.h"
#include "internal/relay/client.h"
#include "internal/relay/envelope.h"

using fuzzsupport::AsText;

namespace {

struct Run {
  std::string out, err, result;
  int code = -1;  // exit status of the result (-1: none, 0: success)
};

Run consume(std::string_view body, size_t piece) {
  base::StringWriter out, err;
  relay::SSEConsumer c(&out, &err);
  while (!body.empty()) {
    size_t n = std::min(piece, body.size());
    bool more = c.Feed(body.substr(0, n));
    body.remove_prefix(n);
    if (!more) break;
  }
  base::Error e = c.Finish({});
  Run r{out.str(), err.str(), e.message()};
  if (!e) {
    r.code = 0;
  } else if (const output::ExitError* x = output::AsExitError(e)) {
    r.code = x->Code;
  }
  return r;
}

template <class T, class D>
void roundTrip(std::string_view text, D decode) {
  auto v = decode(text);
  if (!v) return;
  std::string encoded = relay::Encode(*v);
  auto again = decode(encoded);
  FUZZ_CHECK(again.has_value(), encoded);
  FUZZ_CHECK(relay::Encode(*again) == encoded, encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = AsText(data, size);

  Run whole = consume(text, text.size() + 1);
  Run pieces = consume(text, 1 + (size == 0 ? 0 : data[0] % 13));
  FUZZ_CHECK(whole.out == pieces.out && whole.err == pieces.err && whole.result == pieces.result &&
                 whole.code == pieces.code,
             whole.result + " | " + pieces.result);
  // A run that failed never ends the process with status 0 (exit statuses are 8 bits).
  if (whole.code != 0) FUZZ_CHECK(whole.code == -1 || (whole.code > 0 && whole.code <= 255), whole.result);

  roundTrip<relay::Chunk>(text, relay::DecodeChunk);
  roundTrip<relay::ExecuteRequest>(text, relay::DecodeExecuteRequest);
  roundTrip<relay::Instruction>(text, relay::DecodeInstruction);
  roundTrip<relay::CancelMessage>(text, relay::DecodeCancelMessage);
  roundTrip<relay::SessionLost>(text, relay::DecodeSessionLost);
  relay::Chunk reused;
  reused.Data = "left over";
  if (!relay::DecodeChunkInto(text, reused)) {
    auto fresh = relay::DecodeChunk(text);
    FUZZ_CHECK(fresh.has_value() && relay::Encode(*fresh) == relay::Encode(reused), text);
  }

  for (int status : {400, 401, 403, 404, 500, 502}) {
    base::Error e = relay::mapHTTPError(status, text);
    const output::ExitError* x = output::AsExitError(e);
    FUZZ_CHECK(x != nullptr && x->Code > 0 && x->Code <= 255, e.message());
  }
  return 0;
}
