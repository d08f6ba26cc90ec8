// Throughput of the output writers over 200,000 flat records with CJK text.
//
// Figures are output bytes per second. The "parse+" variants include parsing
// the JSON text first, which is what the jq command does too, so they compare
// directly with bench/compare_jq.sh.
#include <benchmark/benchmark.h>

#include <string>

#include "internal/sys/io.h"
#include "internal/json/json.h"
#include "internal/json/jsondoc.h"
#include "internal/output/envelope.h"
#include "internal/output/format.h"

namespace {

constexpr int kRecords = 200000;

// The same records as the generator in compare_jq.sh.
base::Json makeRecords() {
  base::Json list = base::Json::array();
  for (int i = 0; i < kRecords; ++i) {
    // Eighths are exact in a double, so a score has at most three decimals: i = 3 gives 0.375.
    list.push_back(base::Json{
        {"id", 1000000 + i},
        {"name", "用户" + std::to_string(i)},
        {"department", "华东销售部"},
        {"city", "上海"},
        {"email", "user" + std::to_string(i) + "@example.com"},
        {"active", i % 2 == 0},
        {"score", i / 8.0},
    });
  }
  return list;
}

// Built on the first call and kept until the program ends. Each benchmark calls this before its
// timed loop, so generating the records never counts towards a figure.
const base::Json& records() {
  static const base::Json v = makeRecords();
  return v;
}

// Serialised once from records(), so the parsing benchmarks read the same data the others write.
const std::string& recordsText() {
  static const std::string s = base::MarshalJson(records(), base::JsonOptions{0, false});
  return s;
}

// Counts bytes and drops them.
class CountingWriter : public base::Writer {
 public:
  // Returning an empty Error reports success, so a formatter runs to its end and pays for no real
  // output.
  base::Error Write(std::string_view data) override {
    bytes += data.size();
    return {};
  }
  std::size_t bytes = 0;
};

// Calls `write` once per iteration and turns the bytes it produced into a rate. `write` takes a
// base::Writer& and returns a base::Error; whatever it does inside, parsing included, is timed.
template <class F>
void run(benchmark::State& state, F write) {
  std::size_t total = 0;
  for (auto _ : state) {
    // A fresh writer starts each iteration at zero; its count is then added to the total.
    CountingWriter w;
    base::Error err = write(w);
    if (err) state.SkipWithError(err.message().c_str());
    total += w.bytes;
  }
  // The library expects the sum over all iterations here, not the size of one output, and divides
  // it by the measured time.
  state.SetBytesProcessed(static_cast<int64_t>(total));
  // A plain counter is reported as it stands, so it reads 200000 however many iterations ran.
  state.counters["records"] = kRecords;
}

void BM_Envelope(benchmark::State& state) {
  const auto& v = records();
  run(state, [&](base::Writer& w) { return output::FormatValue(w, v, "json"); });
}

void BM_Table(benchmark::State& state) {
  const auto& v = records();
  run(state, [&](base::Writer& w) { return output::FormatAsTable(w, v); });
}

void BM_CSV(benchmark::State& state) {
  const auto& v = records();
  run(state, [&](base::Writer& w) { return output::FormatAsCSV(w, v); });
}

void BM_ParseAndEnvelope(benchmark::State& state) {
  const auto& text = recordsText();
  // Parsing inside the lambda makes every iteration pay for it, as well as for freeing the parsed
  // value.
  run(state, [&](base::Writer& w) { return output::PrintRawJSON(w, base::Json::parse(text)); });
}

void BM_ParseAndCSV(benchmark::State& state) {
  const auto& text = recordsText();
  run(state, [&](base::Writer& w) { return output::FormatAsCSV(w, base::Json::parse(text)); });
}

// The bulk path of `api`: the text parsed into a compact document, then written.
void BM_DocParseAndEnvelope(benchmark::State& state) {
  const auto& text = recordsText();
  // The stated return type lets the parse error and the formatter's result leave by the same path,
  // so run() reports either one.
  run(state, [&](base::Writer& w) -> base::Error {
    auto doc = base::JsonDoc::Parse(text);
    if (!doc) return doc.error();
    return output::PrintRawJSON(w, doc->Root());
  });
}

void BM_DocParseAndCSV(benchmark::State& state) {
  const auto& text = recordsText();
  run(state, [&](base::Writer& w) -> base::Error {
    auto doc = base::JsonDoc::Parse(text);
    if (!doc) return doc.error();
    return output::FormatAsCSV(w, doc->Root());
  });
}

// BM_Table starts from parsed records, so the gap between the two includes parsing as well as the
// change of document type.
void BM_DocParseAndTable(benchmark::State& state) {
  const auto& text = recordsText();
  run(state, [&](base::Writer& w) -> base::Error {
    auto doc = base::JsonDoc::Parse(text);
    if (!doc) return doc.error();
    return output::FormatAsTable(w, doc->Root());
  });
}

}  // namespace

// The unit changes only how times are shown; bytes per second stay the same.
BENCHMARK(BM_Envelope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CSV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndEnvelope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndCSV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocParseAndEnvelope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocParseAndCSV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocParseAndTable)->Unit(benchmark::kMillisecond);

// Supplies main() with the library's flags: --benchmark_filter=CSV runs the three CSV benchmarks
// alone.
BENCHMARK_MAIN();
