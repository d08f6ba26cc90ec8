// Reading the relay's event stream: line rules, sequence rules, the end of a
// run, and the fast chunk decoder agreeing with the full one.
#include <gtest/gtest.h>

#include "internal/sys/io.h"
#include "internal/output/errors.h"
#include "internal/relay/client.h"

namespace relay {
namespace {

// Builds one event: "data: ", the chunk as JSON, and a blank line. Newlines in text are escaped by
// the JSON encoding, so a chunk always fills a single line. Without exitCode the field is absent,
// which differs from sending 0.
std::string data(std::int64_t seq, const std::string& type, const std::string& text, bool final = false,
                 std::optional<std::int64_t> exitCode = std::nullopt) {
  return "data: " +
         Encode(Chunk{.V = 1, .RequestID = "r", .Seq = seq, .Type = type, .Data = text, .Final = final,
                      .ExitCode = exitCode}) +
         "\n\n";
}

struct Outcome {
  std::string out, err;
  int code = 0;  // 0: success; -1: not an exit error
  std::string type, message;
};

// Plays the part of the transport: hands over the body in slices until Feed returns false, then
// calls Finish with an empty error, meaning the body ended normally. piece must be above 0 or the
// loop would not advance. An empty body goes straight to Finish.
Outcome feedInPieces(const std::string& body, size_t piece, StdoutIs stdoutIs = StdoutIs::Data) {
  base::StringWriter out, err;
  SSEConsumer c(&out, &err, nullptr, stdoutIs);
  for (size_t i = 0; i < body.size(); i += piece) {
    // substr shortens the last slice when fewer than piece bytes are left.
    if (!c.Feed(std::string_view(body).substr(i, piece))) break;
  }
  base::Error e = c.Finish({});
  Outcome o{out.str(), err.str()};
  if (e) {
    const output::ExitError* x = output::AsExitError(e);
    o.code = x ? x->Code : -1;
    if (x && x->Detail) {
      o.type = x->Detail->Type;
      o.message = x->Detail->Message;
    }
  }
  return o;
}

TEST(SSEStream, CopiesChunksAndSkipsEverythingElse) {
  // Comment lines, other fields, "[DONE]" and blank data are skipped without using up a sequence
  // number. The stderr chunk has no space after "data:", ends in CRLF and has no blank line after
  // it, so each data line has to count as a chunk by itself.
  const std::string body = ": keep-alive\n\nevent: chunk\nid: 7\nretry: 100\n" + data(0, "stdout", "第一行\n") +
                           "data: [DONE]\r\n" + "data:   \r\n" + "data:" + Encode(Chunk{.Seq = 1, .Type = "stderr",
                           .Data = "warn\n"}) + "\r\n" + data(2, "stdout", "二\n") + data(3, "end", "", true, 0);
  // The same result whatever the pieces the body arrives in.
  for (size_t piece : {body.size(), size_t{1}, size_t{7}, size_t{64}}) {
    // Slices of one byte cut through CRLF pairs and multibyte characters, so the consumer must
    // keep an unfinished line from one Feed to the next.
    Outcome o = feedInPieces(body, piece);
    EXPECT_EQ(o.code, 0) << o.message;
    EXPECT_EQ(o.out, "第一行\n二\n");
    EXPECT_EQ(o.err, "warn\n");
  }
}

TEST(SSEStream, RemoteControlsAreShownToAPersonButDataStaysExact) {
  // The bytes c2 9b encode U+009B, a control character outside ASCII. The literal is split after
  // \x9b because the hex escape would otherwise take in the digits "31" as well.
  const std::string body = data(0, "stdout", "a\x1b[2Jb\tc\r\n") + data(1, "stderr", "\xc2\x9b" "31m\r\x07\n") +
                           data(2, "end", "", true, 0);
  // Standard error is always read by a person.
  Outcome onTerminal = feedInPieces(body, body.size(), StdoutIs::Terminal);
  EXPECT_EQ(onTerminal.code, 0) << onTerminal.message;
  // Escape and carriage return become visible text, while tab and newline pass through because
  // they only lay out the output.
  EXPECT_EQ(onTerminal.out, "a\\x1b[2Jb\tc\\r\n");
  EXPECT_EQ(onTerminal.err, "\\u009b31m\\r\\x07\n");
  // Standard output piped on (a CSV with a CR in a quoted field) stays exact.
  Outcome asData = feedInPieces(body, body.size(), StdoutIs::Data);
  EXPECT_EQ(asData.out, "a\x1b[2Jb\tc\r\n");
  // The stdout setting has no effect on stderr, which is made visible in both runs.
  EXPECT_EQ(asData.err, onTerminal.err);
}

TEST(SSEStream, EndsOfARun) {
  struct Case {
    std::string name, body;
    int code;
    std::string type, message, out;
  };
  // The final flag, not the type "end", stops the reading. A non-final "end" with code 7 is
  // remembered while a later stdout chunk is still copied, and a final stdout chunk makes the
  // consumer ignore the garbage after it. For exit codes the message keeps the full number: 300 is
  // 256 + 44, so the code is 44, and -2 gives 254. Chunks accepted before an error stay written.
  const Case cases[] = {
      {"remote exit code", data(0, "stdout", "a\n") + data(1, "end", "", true, 3), 3, "relay", "远端命令退出码 3", "a\n"},
      {"end without exit code", data(0, "end", "", true), 0, "", "", ""},
      // Exit statuses have 8 bits: the code's low byte, as the shell shows it;
      // a low byte of 0 still fails (status 1).
      {"exit code 255", data(0, "end", "", true, 255), 255, "relay", "远端命令退出码 255", ""},
      {"killed by a signal", data(0, "end", "", true, -1), 255, "relay", "远端命令退出码 -1", ""},
      {"exit code -2", data(0, "end", "", true, -2), 254, "relay", "远端命令退出码 -2", ""},
      {"exit code 257", data(0, "end", "", true, 257), 1, "relay", "远端命令退出码 257", ""},
      {"exit code 300", data(0, "end", "", true, 300), 44, "relay", "远端命令退出码 300", ""},
      {"exit code 256", data(0, "end", "", true, 256), 1, "relay", "远端命令退出码 256", ""},
      {"exit code 2^32", data(0, "end", "", true, 4294967296), 1, "relay", "远端命令退出码 4294967296", ""},
      {"negative exit code", data(0, "end", "", true, -256), 1, "relay", "远端命令退出码 -256", ""},
      {"exit code on a non-final end", data(0, "end", "", false, 7) + data(1, "stdout", "x\n", true), 7, "relay",
       "远端命令退出码 7", "x\n"},
      {"final stdout chunk stops reading", data(0, "stdout", "x\n", true) + "garbage\ndata: {\n", 0, "", "", "x\n"},
      {"seq gap", data(0, "stdout", "a\n") + data(2, "stdout", "b\n"), 5, "relay",
       "SSE 分块 seq 不连续：期望 1，收到 2（流不完整）", "a\n"},
      {"first seq not 0", data(1, "stdout", "a\n"), 5, "relay", "SSE 分块 seq 不连续：期望 0，收到 1（流不完整）", ""},
      {"no final chunk", data(0, "stdout", "a\n") + data(1, "stdout", "b\n"), 5, "relay",
       "SSE 流在无 final 分块时结束（流不完整）", "a\nb\n"},
      {"empty body", "", 5, "relay", "SSE 流在无 final 分块时结束（流不完整）", ""},
      {"invalid chunk JSON", data(0, "stdout", "a\n") + "data: {\"seq\":1,\n", 5, "relay",
       "无效的 SSE 分块: syntax error", "a\n"},
      {"wrong field type", "data: {\"seq\":\"0\"}\n", 5, "relay",
       "无效的 SSE 分块: json: cannot unmarshal string into field Chunk.seq of type int64", ""},
      {"unknown type", data(0, "progress", "50%"), 5, "relay", "未知分块类型 \"progress\"", ""},
      {"last line without newline", data(0, "stdout", "a\n") + "data: " + Encode(Chunk{.Seq = 1, .Type = "end",
       .Final = true, .ExitCode = 0}), 0, "", "", "a\n"},
  };
  for (const Case& c : cases) {
    // Slices of 5 bytes split every data line, so these endings are also reached through buffered
    // input.
    Outcome o = feedInPieces(c.body, 5);
    EXPECT_EQ(o.code, c.code) << c.name;
    EXPECT_EQ(o.type, c.type) << c.name;
    // For broken JSON just the prefix is compared, because the rest is the parser's own wording.
    if (c.name == "invalid chunk JSON") {
      EXPECT_TRUE(o.message.starts_with("无效的 SSE 分块: ")) << o.message;
    } else {
      EXPECT_EQ(o.message, c.message) << c.name;
    }
    EXPECT_EQ(o.out, c.out) << c.name;
  }
}

// The sequence numbers arrive as 0, 1, 0, 2, 1, 0, 3. Three of them lie below the next expected
// number and are counted as repeats, while the others advance it one by one.
TEST(SSEStream, RepeatedChunksAreSkippedAndCountedWhileAGapStaysAnError) {
  // At-least-once delivery: copies of chunks already written (even long after
  // them, even a repeated "end" that was not final) change nothing.
  const std::string body = data(0, "stdout", "a\n") + data(1, "stderr", "w\n") + data(0, "stdout", "a\n") +
                           data(2, "stdout", "b\n") + data(1, "stderr", "w\n") + data(0, "stdout", "a\n") +
                           data(3, "end", "", true, 0);
  for (size_t piece : {body.size(), size_t{1}, size_t{9}}) {
    base::StringWriter out, err, debug;
    SSEConsumer c(&out, &err, &debug);
    for (size_t i = 0; i < body.size(); i += piece) {
      if (!c.Feed(std::string_view(body).substr(i, piece))) break;
    }
    EXPECT_FALSE(c.Finish({}));
    EXPECT_EQ(out.str(), "a\nb\n");
    EXPECT_EQ(err.str(), "w\n");
    EXPECT_EQ(c.Repeated(), 3);
    // The repeats are reported in one summary line, whatever their number.
    EXPECT_EQ(debug.str(), "debug: relay: skipped 3 repeated chunks (seq already written)\n");
  }
  // Without repeats the debug stream stays silent.
  base::StringWriter out, debug;
  SSEConsumer quiet(&out, nullptr, &debug);
  quiet.Feed(data(0, "end", "", true, 0));
  EXPECT_FALSE(quiet.Finish({}));
  EXPECT_EQ(debug.str(), "");

  struct Case {
    std::string name, body, message, out;
  };
  // A repeat does not move the expected number: after 0 and 0 again it is still 1, so a 2 is a
  // gap.
  const Case gaps[] = {
      {"gap after a repeat", data(0, "stdout", "a\n") + data(0, "stdout", "a\n") + data(2, "stdout", "c\n"),
       "SSE 分块 seq 不连续：期望 1，收到 2（流不完整）", "a\n"},
      // A negative number was never written: it is no repeat.
      {"negative seq", data(0, "stdout", "a\n") + data(-1, "stdout", "z\n"),
       "SSE 分块 seq 不连续：期望 1，收到 -1（流不完整）", "a\n"},
  };
  for (const Case& c : gaps) {
    Outcome o = feedInPieces(c.body, 4);
    EXPECT_EQ(o.code, 5) << c.name;
    EXPECT_EQ(o.message, c.message) << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
  }
}

TEST(SSEStream, LineLimitIsTenMebibytes) {
  // A comment line of exactly the limit passes; one byte more fails as a read error.
  const std::string fits = ":" + std::string(kMaxSSELine - 1, 'x') + "\n" + data(0, "end", "", true);
  // The colon and kMaxSSELine - 1 filler bytes make a line of exactly the limit, so the newline is
  // not counted. The second call passes everything in one slice, because the limit must not depend
  // on how the data is cut.
  EXPECT_EQ(feedInPieces(fits, 1 << 16).code, 0);
  EXPECT_EQ(feedInPieces(fits, fits.size()).code, 0);

  // The 100 bytes left free make room for "data: " and the JSON around the payload; the ASSERT
  // below confirms that the line still fits.
  std::string payload(kMaxSSELine - 100, 'y');
  const std::string big = "data: " + Encode(Chunk{.Seq = 0, .Type = "stdout", .Data = payload});
  ASSERT_LE(big.size(), kMaxSSELine);
  Outcome ok = feedInPieces(big + "\n" + data(1, "end", "", true), 1 << 20);
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out.size(), payload.size());

  // "data: " takes 6 bytes, so the filler is shortened by 6 and the line ends up one byte over the
  // limit.
  const std::string over = "data: " + std::string(kMaxSSELine + 1 - 6, 'z') + "\n" + data(0, "end", "", true);
  for (size_t piece : {over.size(), size_t{1} << 16}) {
    Outcome o = feedInPieces(over, piece);
    // Code 4 shows that the length is checked before the JSON: the filler is not valid JSON and
    // would have given code 5.
    EXPECT_EQ(o.code, 4);
    EXPECT_EQ(o.type, "network");
    EXPECT_EQ(o.message, "读取 SSE 失败: token too long");
  }
}

TEST(SSEStream, ReadFailureWithoutFinalIsANetworkError) {
  base::StringWriter out;
  SSEConsumer c(&out, nullptr);  // no error writer: stderr chunks are dropped
  // The dropped stderr chunk still uses up number 0, otherwise the stdout chunk with number 1
  // would be a gap. Feed returns true because no final chunk has come yet.
  EXPECT_TRUE(c.Feed(data(0, "stderr", "lost\n") + data(1, "stdout", "kept\n")));
  // A transport error given to Finish takes the place of the message about the missing final
  // chunk, and the code is 4 instead of 5.
  base::Error e = c.Finish(base::Error::New("Post \"x\": context deadline exceeded"));
  const output::ExitError* x = output::AsExitError(e);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->Code, 4);
  EXPECT_EQ(x->Detail->Message, "读取 SSE 失败: Post \"x\": context deadline exceeded");
  EXPECT_EQ(out.str(), "kept\n");
}

TEST(ChunkDecoding, FastPathAgreesWithTheFullDecoder) {
  const char* cases[] = {
      R"({"v":1,"request_id":"r","seq":12,"type":"stdout","data":"a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00","final":false})",
      R"( { "seq" : 0 , "type" : "end" , "final" : true , "exit_code" : -3 , "duration_ms" : 9 , "x" : null } )",
      R"({"seq":0,"type":"stdout","data":"中文 ü","extra":{"nested":[1,2]},"final":false})",
      R"({"seq":0,"data":"bad \ud800 lone","type":"stdout"})",
      R"({"seq":0,"data":"bad )" "\xff" R"( byte","type":"stdout"})",
      R"({"seq":1e2,"type":"stdout"})",
      R"({"seq":9223372036854775807,"type":"stdout"})",
      R"({"seq":0,"type":"stdout","final":null,"exit_code":null})",
      R"({"seq":01})",
      R"({"seq":0,})",
      R"({"seq":0} x)",
      R"({"fin\u0061l":true,"seq":0})",
      R"({})",
  };
  for (const char* text : cases) {
    auto full = DecodeChunk(text);
    // The target starts with old values, as when one Chunk is reused for many lines. A field that
    // DecodeChunkInto forgets to reset shows up in the comparison below.
    Chunk fast{.Seq = 99, .Type = "stale", .Data = "stale", .ExitCode = 5};
    base::Error e = DecodeChunkInto(text, fast);
    // Both decoders must accept or refuse the same text, and on refusal give the same message.
    ASSERT_EQ(static_cast<bool>(full), !e) << text;
    if (!full) {
      EXPECT_EQ(e.message(), full.error().message()) << text;
      continue;
    }
    // Comparing the encoded forms covers all the fields that are written and tells an unset exit
    // code from 0.
    EXPECT_EQ(Encode(fast), Encode(*full)) << text;
  }
}

}  // namespace
}  // namespace relay
