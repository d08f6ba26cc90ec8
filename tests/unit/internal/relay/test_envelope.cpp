/*
 * Checks the JSON text of the records exchanged with the relay, in both directions. Encoded
 * records are compared as whole strings, which fixes key order, escaping and the choice of fields
 * that are left out. Decoding is tried on encoded records and on handwritten text: it accepts
 * other key orders, unknown keys, missing keys and null, but refuses a value of the wrong type.
 */
#include "internal/relay/envelope.h"

#include <gtest/gtest.h>

namespace relay {
namespace {

TEST(WireRecords, EncodeInDeclaredOrder) {
  EXPECT_EQ(Encode(ExecuteRequest{"T1", {"page", "goto", "--url", "https://a.example/?q=<b>&c"}}),
            R"({"machine_code":"T1","argv":["page","goto","--url","https://a.example/?q=\u003cb\u003e\u0026c"]})");
  // An empty list is written as [] and not as null or a missing key.
  EXPECT_EQ(Encode(ExecuteRequest{"T1", {}}), R"({"machine_code":"T1","argv":[]})");

  Chunk out{.V = 1, .RequestID = "r1", .Seq = 0, .Type = "stdout", .Data = "行\n", .Final = false};
  EXPECT_EQ(Encode(out), R"({"v":1,"request_id":"r1","seq":0,"type":"stdout","data":"行\n","final":false})");
  // exit_code is optional, so 0 is written here and an unset one is left out, as in the stdout
  // chunk above. An empty data string is still written.
  Chunk end{.V = 1, .RequestID = "r1", .Seq = 4, .Type = "end", .Final = true, .ExitCode = 0, .DurationMs = 12};
  EXPECT_EQ(Encode(end),
            R"({"v":1,"request_id":"r1","seq":4,"type":"end","data":"","final":true,"exit_code":0,"duration_ms":12})");

  EXPECT_EQ(Encode(Instruction{1, "r2", "M", {"kevra", "tools"}, 1767225600123}),
            R"({"v":1,"request_id":"r2","machine_code":"M","argv":["kevra","tools"],"ts":1767225600123})");
  EXPECT_EQ(Encode(CancelMessage{1, "", "cancel"}), R"({"v":1,"request_id":"","type":"cancel"})");
  // SessionLost leaves out an empty request_id, whereas CancelMessage writes it as "". The version
  // 1 comes from the record's default.
  EXPECT_EQ(Encode(SessionLost{}), R"({"v":1,"type":"session_lost"})");
  EXPECT_EQ(Encode(SessionLost{.RequestID = "r3"}), R"({"v":1,"request_id":"r3","type":"session_lost"})");
}

TEST(WireRecords, DecodeWhatEncodeWrites) {
  Chunk end{.V = 1, .RequestID = "r1", .Seq = 7, .Type = "end", .Data = "", .Final = true, .ExitCode = 3};
  auto c = DecodeChunk(Encode(end));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Seq, 7);
  EXPECT_EQ(c->Type, "end");
  EXPECT_TRUE(c->Final);
  EXPECT_EQ(c->ExitCode, std::optional<std::int64_t>(3));
  // A duration that was not sent stays unset and does not turn into 0.
  EXPECT_FALSE(c->DurationMs);

  auto i = DecodeInstruction(Encode(Instruction{1, "r2", "M", {"page", "list", "--format", "table"}, 99}));
  ASSERT_TRUE(i);
  EXPECT_EQ(i->RequestID, "r2");
  EXPECT_EQ(i->Argv, (std::vector<std::string>{"page", "list", "--format", "table"}));
  EXPECT_EQ(i->Ts, 99);

  // The keys come in another order than Encode uses, and the nested unknown value has to be
  // skipped as a whole.
  auto r = DecodeExecuteRequest(R"({"argv":["kevra","logs"],"machine_code":"T9","extra":{"x":[1]}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->MachineCode, "T9");
  EXPECT_EQ(r->Argv, (std::vector<std::string>{"kevra", "logs"}));

  auto m = DecodeCancelMessage(R"({"v":1,"type":"cancel"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->RequestID, "");  // whatever run is in flight
  auto s = DecodeSessionLost(R"({"v":1,"request_id":"r3","type":"session_lost"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->RequestID, "r3");
}

TEST(WireRecords, MissingAndNullKeepZeroValues) {
  // A null counts as a missing key: data stays empty and exit_code stays unset.
  auto c = DecodeChunk(R"({"type":"stdout","data":null,"exit_code":null})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Seq, 0);
  EXPECT_EQ(c->Data, "");
  EXPECT_FALSE(c->Final);
  EXPECT_FALSE(c->ExitCode);
}

TEST(WireRecords, WrongTypesAndBadJsonFail) {
  // The number 18446744073709551615 is 2^64 - 1, above the int64 limit of 2^63 - 1, so it must be
  // refused and not wrapped to -1.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"seq":"1"})", "json: cannot unmarshal string into field Chunk.seq of type int64"},
      {R"({"seq":1.5})", "json: cannot unmarshal number 1.5 into field Chunk.seq of type int64"},
      {R"({"final":"true"})", "json: cannot unmarshal string into field Chunk.final of type bool"},
      {R"({"data":5})", "json: cannot unmarshal number into field Chunk.data of type string"},
      {R"({"exit_code":18446744073709551615})",
       "json: cannot unmarshal number 18446744073709551615 into field Chunk.exit_code of type int64"},
      {R"([1,2])", "json: cannot unmarshal array into value of type Chunk"},
  };
  for (const auto& [text, message] : cases) {
    auto c = DecodeChunk(text);
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error().message(), message);
  }
  // For cut-off or empty input just the failure is checked, not the wording.
  EXPECT_FALSE(DecodeChunk(R"({"seq":1)"));
  EXPECT_FALSE(DecodeChunk(""));
  // One wrong element spoils the whole list, and the message names the list's field with the
  // element type.
  auto i = DecodeInstruction(R"({"argv":["page",3]})");
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().message(), "json: cannot unmarshal number into field Instruction.argv of type string");
}

}  // namespace
}  // namespace relay
