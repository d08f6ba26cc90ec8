// Throughput of a relayed run: 100 MB of chunk events streamed from a
// loopback relay fake through relay::Client::Execute (line reader, chunk
// decoder, output to /dev/null), beside `curl -N` reading the same stream
// to /dev/null. Prints MB/s of event-stream bytes for both and their ratio.
//
//   bench_relay_sse [MB]   (default 100)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fakes/relay_fake.h"
#include "internal/sys/io.h"
#include "internal/sys/process.h"
#include "internal/core/env.h"
#include "internal/relay/client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stream pieces of about 256 KiB holding consecutive stdout chunks of one
// 120-byte output line each, then the final "end" chunk.
fakes::RelayReply makeStream(size_t megabytes, size_t& total) {
  // The CJK ending sends multi-byte text through the decoder in every stdout chunk.
  const std::string line = std::string("2026-01-01T00:00:00Z page list: store ") + std::string(70, 'x') + " 店铺\n";
  fakes::RelayReply reply;
  std::string piece;
  total = 0;
  std::int64_t seq = 0;
  // `total` counts encoded event bytes, not line bytes, and passes the target by less than one
  // event. For 100 the loop stops at the first total of 100,000,000 or more.
  while (total < megabytes * 1000 * 1000) {
    std::string ev = fakes::SSEData(relay::Chunk{.V = 1, .RequestID = "bench", .Seq = seq++, .Type = "stdout", .Data = line});
    total += ev.size();
    piece += ev;
    // Checked after a whole event is added, so no event is split between two pieces.
    if (piece.size() >= 256 * 1024) {
      reply.pieces.push_back(std::move(piece));
      // A moved-from string has an unspecified value; clearing it makes the next piece start
      // empty.
      piece.clear();
    }
  }
  // The end chunk takes the next free sequence number and joins whatever is left over. Its bytes
  // are not added to `total`.
  piece += fakes::SSEData(relay::Chunk{.V = 1, .RequestID = "bench", .Seq = seq, .Type = "end", .Final = true, .ExitCode = 0});
  reply.pieces.push_back(std::move(piece));
  return reply;
}

// Decimal megabytes: 100,000,000 bytes in 0.5 s give 200.
double mbps(size_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 100;
  size_t total = 0;
  auto reply = std::make_shared<fakes::RelayReply>(makeStream(megabytes, total));
  fakes::RelayServer server;
  // The capture shares one stream, but returning *reply copies it for each request, a cost that
  // falls on the client and curl alike.
  server.SetResponder([reply](const fakes::RelayRequest&) { return *reply; });
  if (base::Error e = server.Start()) {
    std::fprintf(stderr, "relay fake: %s\n", e.message().c_str());
    return 1;
  }

  const int devnull = ::open("/dev/null", O_WRONLY);
  auto sink = std::make_shared<base::FdWriter>(devnull);
  relay::Client client;
  client.RelayURL = server.BaseURL();
  client.APIKey = "bench-key";
  client.Out = sink;
  client.ErrOut = sink;
  client.Env = core::NewTestEnv({}, base::RealClock());

  double bestClient = 0, bestCurl = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    base::Error e = client.Execute(base::Context::Background(), "T1", {"page", "list"});
    // Taken before the error check, so only the call itself is timed.
    auto took = Clock::now() - start;
    if (e) {
      std::fprintf(stderr, "Client.Execute: %s\n", e.message().c_str());
      return 1;
    }
    // Both sides are credited with the same byte count, so the ratio depends on time alone: 1.0 s
    // against curl's 0.5 s gives 0.50.
    bestClient = std::max(bestClient, mbps(total, took));

    base::process::SpawnOptions opts;
    // The body names the same machine and arguments as the Execute call above. -N turns off curl's
    // output buffering, and -sS hides the progress meter but keeps error messages.
    opts.argv = {"curl", "-sSN", "-X", "POST", "-H", "Authorization: Bearer bench-key", "-H",
                 "Content-Type: application/json", "-H", "Accept: text/event-stream", "--data",
                 R"({"machine_code":"T1","argv":["page","list"]})", "-o", "/dev/null",
                 server.BaseURL() + "/v1/execute"};
    opts.out = base::process::Stdio::Null();
    // Restarted once the options are built; the time still includes starting the curl process.
    start = Clock::now();
    auto res = base::process::Run(*base::process::SystemSpawner(), opts);
    took = Clock::now() - start;
    // `res` is tested first because there is no exit status to read when the run itself failed.
    if (!res || !res->status.Success()) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    bestCurl = std::max(bestCurl, mbps(total, took));
  }
  std::printf("relay SSE stream: %.1f MB of chunk events, best of 3\n", static_cast<double>(total) / 1e6);
  std::printf("  relay::Client::Execute  %8.1f MB/s\n", bestClient);
  std::printf("  curl -N > /dev/null     %8.1f MB/s\n", bestCurl);
  // The goal is only printed: a ratio below it still exits with 0.
  std::printf("  ratio                   %8.2f (goal >= 0.50)\n", bestClient / bestCurl);
  std::printf("BENCH\trelay SSE stream, throughput / curl's\t%.1f MB/s\tcurl -N %.1f MB/s\t%.2fx\t>=0.5x\n", bestClient,
              bestCurl, bestClient / bestCurl);
  ::close(devnull);
  return 0;
}
