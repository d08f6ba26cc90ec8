// The compact document reads any text as the decoded tree does: both accept
// or both refuse it (with the same message), and what the document prints
// reads back to the tree's value (integers beyond 64 bits print as their
// literal, which reads back as the tree's double).
#include "fuzz/fuzz_support.h"
#include "internal/json/json.h"
#include "internal/json/jsondoc.h"

using fuzzsupport::AsText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = AsText(data, size);
  auto tree = base::ParseJson(text);
  auto doc = base::JsonDoc::Parse(text);
  FUZZ_CHECK(tree.has_value() == doc.has_value(), text);
  if (!tree) {
    FUZZ_CHECK(tree.error().message() == doc.error().message(), doc.error().message());
    return 0;
  }
  std::string printed;
  base::JsonWriter w(printed, {0, false});
  w.View(doc->Root());
  FUZZ_CHECK(fuzzsupport::ValidUtf8(printed), printed);
  auto back = base::ParseJson(printed);
  FUZZ_CHECK(back.has_value(), printed);
  FUZZ_CHECK(*back == *tree, printed);
  FUZZ_CHECK(doc->Root().ToJson() == *tree, printed);
  return 0;
}
