// JSON decoding and the writer: any text that parses prints (compact,
// indented, HTML-safe or not) to JSON that parses back to the same value, and
// any byte string written as a JSON string reads back as itself (ill-formed
// UTF-8 as U+FFFD).
#include "fuzz/fuzz_support.h"
#include "internal/json/json.h"

using fuzzsupport::AsText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = AsText(data, size);

  // Raw bytes as a JSON string.
  std::string quoted;
  base::AppendJsonString(quoted, text, size % 2 == 0);
  FUZZ_CHECK(fuzzsupport::ValidUtf8(quoted), quoted);
  auto back = base::ParseJson(quoted);
  FUZZ_CHECK(back.has_value() && back->is_string(), quoted);
  if (fuzzsupport::ValidUtf8(text)) FUZZ_CHECK(back->get<std::string>() == text, quoted);

  auto v = base::ParseJson(text);
  if (!v) return 0;
  const bool indent = fuzzsupport::NestingDepth(text) <= fuzzsupport::kMaxIndentedDepth;
  for (base::JsonOptions opts : {base::JsonOptions{.indent = 0}, base::JsonOptions{.indent = 2, .escapeHTML = true}}) {
    if (opts.indent > 0 && !indent) continue;
    std::string printed = base::MarshalJson(*v, opts);
    FUZZ_CHECK(fuzzsupport::ValidUtf8(printed), printed);
    auto again = base::ParseJson(printed);
    FUZZ_CHECK(again.has_value(), printed);
    FUZZ_CHECK(*again == *v, printed);
    // Printing is a fixed point from the second round on (the first may
    // turn a float -0 into the integer 0: "-0" reads back as an integer).
    std::string second = base::MarshalJson(*again, opts);
    auto third = base::ParseJson(second);
    FUZZ_CHECK(third.has_value() && base::MarshalJson(*third, opts) == second, second);
    if (opts.escapeHTML) FUZZ_CHECK(printed.find_first_of("<>&") == std::string::npos, printed);
  }
  return 0;
}
