// Lines per second through the daemon: a child printing 100,000 short lines,
// each published as one chunk at QoS 1 through a loopback mosquitto, with a
// subscriber checking that every chunk arrives in sequence with its line.
// Beside it, `mosquitto_pub -l -q 1` sending the same lines to the same
// broker, and the daemon's resident memory before and after the run.
//
//   build/bench_daemon_relay [lines]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "cmd/daemon/daemon.h"
#include "fakes/mosquitto_broker.h"
#include "internal/base/channel.h"
#include "internal/base/process.h"

namespace {

using Clock = std::chrono::steady_clock;

long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

cmd::daemon::Proc shChild(const std::string& script) {
  base::process::SpawnOptions so;
  so.argv = {"/bin/sh", "-c", script};
  so.out = base::process::Stdio::Pipe();
  so.err = base::process::Stdio::Pipe();
  std::shared_ptr<base::process::Process> child(std::move(*base::process::Spawn(so)));
  cmd::daemon::Proc p;
  p.Stdout = child->StdoutFd();
  p.Stderr = child->StderrFd();
  p.Close = [child] {
    child->CloseStdout();
    child->CloseStderr();
  };
  p.Wait = [child]() -> base::Error {
    auto st = child->Wait();
    return st && st->Success() ? base::Error() : base::Error::New("child failed");
  };
  p.Kill = [child] { return child->Kill(SIGKILL); };
  return p;
}

// Counts messages on a topic until `want` arrived.
struct Counter {
  std::atomic<long> n{0};
  base::Once done;
  long want = 0;
  void on(const std::string&) {
    if (++n == want) done.Close();
  }
};

// The relay client's check of the daemon's chunks: consecutive seq from 0,
// each stdout chunk the child's line, the last one final.
struct SequenceCheck : Counter {
  std::atomic<long> bad{0};
  void on(const std::string& payload) {
    long i = n.load();
    auto c = nlohmann::json::parse(payload, nullptr, false);
    char line[32];
    std::snprintf(line, sizeof line, "line %06ld\n", i + 1);
    bool ok = c.is_object() && c.value("seq", -1L) == i &&
              (i + 1 < want ? c.value("data", "") == line : c.value("final", false));
    if (!ok) ++bad;
    Counter::on(payload);
  }
};

}  // namespace

int main(int argc, char** argv) {
  long lines = argc > 1 ? std::stol(argv[1]) : 100000;
  fakes::MosquittoBroker broker;
  // The subscriber must not lose what the daemon sends faster than it reads.
  broker.AddConfig("max_queued_messages 10000000\n");
  if (base::Error err = broker.Start()) {
    std::fprintf(stderr, "broker: %s\n", err.message().c_str());
    return 1;
  }

  // Through the daemon.
  auto mqtt = std::make_shared<cmd::daemon::MqttClient>(broker.URL(), nullptr);
  auto sub = std::make_shared<cmd::daemon::MqttClient>(broker.URL(), nullptr);
  if (mqtt->Connect(base::Context::Background(), "bench", "k") || sub->Connect(base::Context::Background(), "sub", "k")) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  SequenceCheck daemonCount;
  daemonCount.want = lines + 1;  // and the end chunk
  (void)sub->Subscribe("plovex/bench/resp/b1", [&](const std::string& p) { daemonCount.on(p); });
  cmd::daemon::Options o;
  o.MQTT = mqtt;
  o.IdleTimeout = std::chrono::seconds(60);
  o.MaxDuration = std::chrono::seconds(600);
  std::string script = "seq -f 'line %06g' 1 " + std::to_string(lines);
  o.Exec = [&](const base::Context&, const std::vector<std::string>&, const std::vector<std::string>&)
      -> base::Result<cmd::daemon::Proc> { return shChild(script); };
  auto d = std::make_shared<cmd::daemon::Daemon>(o);
  d->setMachine("bench");
  long rssBefore = rssKiB();
  long rssPeak = rssBefore;
  auto t0 = Clock::now();
  d->HandleInstruction(nlohmann::json{{"v", 1}, {"request_id", "b1"}, {"argv", {"page", "x"}}}.dump());
  // The broker drops messages it cannot queue for a slow subscriber: waiting
  // ends once nothing has arrived for 5 s, and the figure is then the time
  // until the last message arrived (the daemon has every line acknowledged
  // by the broker before it sends the next, so it relayed them all).
  long seen = 0;
  auto lastProgress = Clock::now();
  while (!daemonCount.done.WaitFor(std::chrono::milliseconds(50))) {
    rssPeak = std::max(rssPeak, rssKiB());
    if (long n = daemonCount.n.load(); n != seen) {
      seen = n;
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress > std::chrono::seconds(5)) {
      break;
    }
  }
  const bool allArrived = daemonCount.done.Closed();
  double daemonSecs = std::chrono::duration<double>(Clock::now() - t0).count();
  d->WaitRuns();
  if (!allArrived) {
    std::fprintf(stderr, "daemon: %ld of %ld messages reached the subscriber (the broker dropped the rest)\n",
                 daemonCount.n.load(), lines + 1);
    daemonSecs = std::chrono::duration<double>(lastProgress - t0).count();
  }
  long rssAfter = rssKiB();

  // mosquitto_pub -l -q 1 with the same lines.
  Counter pubCount;
  pubCount.want = lines;
  (void)sub->Subscribe("bench/pub", [&](const std::string& p) { pubCount.on(p); });
  std::string cmd = script + " | mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.Port()) +
                    " -q 1 -l -t bench/pub";
  auto t1 = Clock::now();
  int rc = std::system(cmd.c_str());
  // With -q 1, mosquitto_pub exits once the broker has acknowledged every
  // line: its run is the figure. Waiting for a subscriber to count them all
  // is not (the broker drops messages queued past its limit for a slow
  // subscriber, which made the comparison "not available" on long runs).
  bool pubDone = rc == 0;
  double pubSecs = std::chrono::duration<double>(Clock::now() - t1).count();

  std::printf("lines: %ld\n", lines);
  std::printf("daemon (QoS 1): %.0f lines/s (%.2f s); %ld chunks arrived, %ld out of sequence\n", lines / daemonSecs,
              daemonSecs, daemonCount.n.load(), daemonCount.bad.load());
  if (pubDone) {
    std::printf("mosquitto_pub -l -q 1:           %.0f lines/s (%.2f s)\n", lines / pubSecs, pubSecs);
    std::printf("BENCH\tdaemon relayed lines per second (QoS 1), / mosquitto_pub's (%s)\t%.0f lines/s\t"
                "mosquitto_pub -l -q 1 %.0f lines/s\t%.2fx\t>=0.7x\n",
                allArrived && daemonCount.bad == 0 ? "all in sequence" : "LINES LOST OR OUT OF SEQUENCE",
                lines / daemonSecs, lines / pubSecs, pubSecs / daemonSecs);
  } else {
    std::printf("BENCH\tdaemon relayed lines per second (QoS 1)\t%.0f lines/s\tmosquitto_pub not available\t-\t-\n",
                lines / daemonSecs);
    std::printf("mosquitto_pub -l -q 1:           not available (exit %d)\n", rc);
  }
  std::printf("daemon RSS: before %ld KiB, peak %ld KiB, after %ld KiB\n", rssBefore, rssPeak, rssAfter);
  sub->StopTransport();
  mqtt->StopTransport();
  return 0;
}
