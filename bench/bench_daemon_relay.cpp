// Lines per second through the daemon: a child printing 100,000 short lines,
// each published as one chunk at QoS 1 through a loopback mosquitto, with a
// subscriber checking that every chunk arrives in sequence with its line.
// Beside it, `mosquitto_pub -l -q 1` sending the same lines to the same
// broker and subscriber (counted by the lines that arrive), and the daemon's
// resident memory before and after the run.
//
//   build/bench_daemon_relay [lines] [rounds]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "cmd/daemon/daemon.h"
#include "fakes/mosquitto_broker.h"
#include "internal/base/channel.h"
#include "internal/sys/process.h"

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

// Counts the messages of one publisher and when the last one arrived.
struct Arrivals {
  std::atomic<long> n{0};
  std::atomic<Clock::rep> last{0};
  void on() {
    last = Clock::now().time_since_epoch().count();
    ++n;
  }
  Clock::time_point lastAt() const { return Clock::time_point(Clock::duration(last.load())); }
  // Waits until `want` arrived or nothing came for a second; the count.
  long settle(long want) {
    long seen = -1;
    while (n.load() < want && n.load() != seen) {
      seen = n.load();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return n.load();
  }
};

// The relay client's check of the daemon's chunks: consecutive seq from 0,
// each stdout chunk the child's line, the last one final. Each chunk is
// compared with the exact bytes it must have, which costs the subscriber
// less than decoding it (it shares the machine with the daemon).
struct SequenceCheck : Counter {
  std::atomic<long> bad{0};
  std::string id;
  void on(const std::string& payload) {
    long i = n.load();
    char want[160];
    if (i + 1 < this->want) {
      std::snprintf(want, sizeof want,
                    R"({"v":1,"request_id":"%s","seq":%ld,"type":"stdout","data":"line %06ld\n","final":false})",
                    id.c_str(), i, i + 1);
    } else {
      std::snprintf(want, sizeof want,
                    R"({"v":1,"request_id":"%s","seq":%ld,"type":"end","data":"","final":true,"exit_code":0})",
                    id.c_str(), i);
    }
    if (payload != want) ++bad;
    Counter::on(payload);
  }
};

// One daemon run of `lines` lines with request id `id`; its figures.
struct DaemonRound {
  double secs = 0;       // until the subscriber had every chunk (or the last one that came)
  double ackedSecs = 0;  // until the broker had acknowledged the run's last chunk
  long arrived = 0, bad = 0;
  bool complete = false;
  long rssPeak = 0;
};

DaemonRound daemonRound(const std::shared_ptr<cmd::daemon::MqttClient>& sub,
                        const std::shared_ptr<cmd::daemon::Daemon>& d, long lines, const std::string& id) {
  DaemonRound r;
  SequenceCheck check;
  check.want = lines + 1;  // and the end chunk
  check.id = id;
  (void)sub->Subscribe("plovex/bench/resp/" + id, [&](const std::string& p) { check.on(p); });
  auto t0 = Clock::now();
  d->HandleInstruction(nlohmann::json{{"v", 1}, {"request_id", id}, {"argv", {"page", "x"}}}.dump());
  std::atomic<double> acked{0};
  std::thread ackWaiter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    d->WaitRuns();
    acked = std::chrono::duration<double>(Clock::now() - t0).count();
  });
  // The broker drops messages it cannot queue for a slow subscriber: waiting
  // ends once nothing has arrived for 5 s, and the figure is then the time
  // until the last message arrived.
  long seen = 0;
  auto lastProgress = Clock::now();
  r.rssPeak = rssKiB();
  while (!check.done.WaitFor(std::chrono::milliseconds(50))) {
    r.rssPeak = std::max(r.rssPeak, rssKiB());
    if (long n = check.n.load(); n != seen) {
      seen = n;
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress > std::chrono::seconds(5)) {
      break;
    }
  }
  r.complete = check.done.Closed();
  r.secs = std::chrono::duration<double>((r.complete ? Clock::now() : lastProgress) - t0).count();
  ackWaiter.join();
  r.ackedSecs = acked;
  r.arrived = check.n;
  r.bad = check.bad;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  long lines = argc > 1 ? std::stol(argv[1]) : 100000;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  fakes::MosquittoBroker broker;
  // The subscriber must not lose what the daemon sends faster than it reads.
  broker.AddConfig("max_queued_messages 10000000\n");
  if (base::Error err = broker.Start()) {
    std::fprintf(stderr, "broker: %s\n", err.message().c_str());
    return 1;
  }
  auto mqtt = std::make_shared<cmd::daemon::MqttClient>(broker.URL(), nullptr);
  auto sub = std::make_shared<cmd::daemon::MqttClient>(broker.URL(), nullptr);
  if (mqtt->Connect(base::Context::Background(), "bench", "k") || sub->Connect(base::Context::Background(), "sub", "k")) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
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


  // The machine may be shared: the two sides take turns, and each figure is
  // the best of its rounds.
  std::printf("lines: %ld, rounds: %d (best of each)\n", lines, rounds);
  double bestDaemon = 0, bestPub = 0;
  bool allInSequence = true, pubOK = true;
  long rssPeak = rssBefore;
  for (int round = 1; round <= rounds; ++round) {
    DaemonRound r = daemonRound(sub, d, lines, "b" + std::to_string(round));
    rssPeak = std::max(rssPeak, r.rssPeak);
    allInSequence = allInSequence && r.complete && r.bad == 0;
    bestDaemon = std::max(bestDaemon, lines / r.secs);
    std::printf("round %d: daemon %.0f lines/s (%.2f s; acknowledged by the broker after %.2f s; %ld chunks arrived, "
                "%ld out of sequence)",
                round, lines / r.secs, r.secs, r.ackedSecs, r.arrived, r.bad);

    // mosquitto_pub -l -q 1 with the same lines, delivered to the same
    // subscriber so the broker does the same work for both sides. It exits
    // at the end of its input without sending every line it read (a third
    // of 100,000 here): its figure is the lines that arrived, over the time
    // until the last one arrived.
    Arrivals pub;
    std::string topic = "bench/pub/" + std::to_string(round);
    (void)sub->Subscribe(topic, [&](const std::string&) { pub.on(); });
    std::string cmd = script + " | mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.Port()) +
                      " -q 1 -l -t " + topic;
    auto t1 = Clock::now();
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
      pubOK = false;
      std::printf(", mosquitto_pub not available (exit %d)\n", rc);
      continue;
    }
    long delivered = pub.settle(lines);
    double pubSecs = std::chrono::duration<double>(pub.lastAt() - t1).count();
    double pubRate = delivered > 0 && pubSecs > 0 ? delivered / pubSecs : 0;
    bestPub = std::max(bestPub, pubRate);
    std::printf(", mosquitto_pub %.0f lines/s (%ld of its %ld lines arrived, the last after %.2f s)\n", pubRate,
                delivered, lines, pubSecs);
  }
  long rssAfter = rssKiB();
  const char* order = allInSequence ? "all in sequence" : "LINES LOST OR OUT OF SEQUENCE";
  if (pubOK) {
    std::printf("BENCH\tdaemon relayed lines per second (QoS 1), / mosquitto_pub's (%s)\t%.0f lines/s\t"
                "mosquitto_pub -l -q 1 %.0f lines/s delivered\t%.2fx\t>=0.7x\n",
                order, bestDaemon, bestPub, bestDaemon / bestPub);
  } else {
    std::printf("BENCH\tdaemon relayed lines per second (QoS 1) (%s)\t%.0f lines/s\tmosquitto_pub not available\t-\t-\n",
                order, bestDaemon);
  }
  std::printf("daemon RSS: before %ld KiB, peak %ld KiB, after %ld KiB\n", rssBefore, rssPeak, rssAfter);
  sub->StopTransport();
  mqtt->StopTransport();
  return 0;
}
