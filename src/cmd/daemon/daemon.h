// The daemon's handling of relayed instructions.
//
// A `Daemon` receives `Instruction` messages on "plovex/<machine>/cmd", runs
// each as a child copy of this program (at most one at a time), publishes its
// output line by line as `Chunk` messages on "plovex/<machine>/resp/<id>"
// followed by an "end" chunk with the exit code, and answers cancels, losses
// of the connection and take-overs of its identity.
//
// Its tasks are made once (`Start`): one for the run in flight, one that
// answers "busy" to instructions arriving meanwhile, and three that watch the
// run's child (its end and its two output streams). A message never gets a
// thread of its own, so a flood of instructions costs queue slots, not threads.
//
// A run whose caller cancelled it, or whose connection was lost, sends no more
// output: the child is killed and what it had buffered is read and dropped,
// so the terminal is free again at once. Nothing can be published on a
// connection that was just lost, so the end of a lost run (SessionLost with
// its id, a note and the "end" chunk) is published once the daemon is
// connected again (`publishLostRuns`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/daemon/mqtt_client.h"
#include "cmd/daemon/worker.h"
#include "internal/base/channel.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/relay/envelope.h"

namespace cmd::daemon {

// One started child: the read ends of its output pipes and its controls.
struct Proc {
  int Stdout = -1;  // read end of the child's standard output
  int Stderr = -1;  // read end of the child's standard error
  // Closes both read ends (called once the run is over).
  std::function<void()> Close;
  // Waits for the child's end; a failure or a non-zero exit is an error whose
  // chain carries the child's base::process::ExitStatus.
  std::function<base::Error()> Wait;
  // Kills the child.
  std::function<base::Error()> Kill;
};

using Duration = std::chrono::nanoseconds;
using LoginStateFunc = std::function<base::Result<std::string>(const base::Context&)>;
using APIKeyFunc = std::function<base::Result<std::string>(const base::Context&)>;
using ExecFunc = std::function<base::Result<Proc>(const base::Context&, const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env)>;
// Called with the machine string and the daemon's Kick around each connected
// period; returns the operation that unregisters.
using SessionRegistrar = std::function<std::function<void()>(const std::string& machine, std::function<void()> kick)>;

struct Options {
  std::shared_ptr<MQTTClient> MQTT;
  LoginStateFunc LoginState;
  APIKeyFunc APIKey;
  ExecFunc Exec;
  SessionRegistrar RegisterSession;
  Duration IdleTimeout{0};   // default 60 s
  Duration MaxDuration{0};   // default 600 s
  Duration ReconnectMin{0};  // default 1 s
  Duration ReconnectMax{0};  // default 30 s
  std::function<void()> OnSubscribed;
  // Before the first subscription: called with the error of each failed
  // connection attempt that will be retried.
  std::function<void(const base::Error&)> OnConnectRetry;
  // Receives notes on why connecting keeps failing (one line each), e.g. the
  // command's error stream, which is daemon.log for the background copy.
  std::function<void(const std::string&)> Log;
  // The clock of every limit and back-off (the real clock when null).
  std::shared_ptr<base::Clock> Clock;
  // The environment children start from (this process's when null).
  std::function<std::vector<std::string>()> Environ;
};

// The longest output line forwarded. A longer one is cut: the rest of it is
// read and dropped, the requester gets a stderr chunk saying so, and the run
// cannot end with exit code 0.
inline constexpr size_t kMaxLineBytes = 4 * 1024 * 1024;
inline constexpr const char* kBusyMessage = "busy: terminal already has an in-flight Instruction";
// The note that ends a run lost with the connection (exit code 1).
inline constexpr const char* kLostMessage =
    "session lost: the terminal's connection to the broker was lost during the run; the run was stopped and its "
    "output is incomplete";
// Most lost runs whose end waits for the next connection, and how long after
// the loss it is still worth sending (a caller's relay call lasts 60 s).
inline constexpr size_t kMaxLostRuns = 16;
inline constexpr std::chrono::seconds kLostRunPatience{60};
// Most answers without a run ("busy", "too large") waiting to be published;
// each holds a request id of at most kMaxRequestIDBytes. An instruction
// beyond them is not answered: it gets a log line.
inline constexpr size_t kMaxPendingAnswers = 4096;

class Daemon : public std::enable_shared_from_this<Daemon> {
 public:
  // Options are used as given (Run fills in the defaults first).
  explicit Daemon(Options opts);
  ~Daemon();

  // Starts the daemon's tasks (once; later calls return the first result).
  // The error says the system had no room for them.
  base::Error Start();
  // The /cmd handler, called on the connection's own task: admits the
  // instruction (size, request id; admission.h), decodes it and hands it to
  // the run task, or, while a run is in flight, to the task that answers
  // "busy". Every instruction is answered or logged. It never blocks.
  void HandleInstruction(const std::string& payload);
  // The /cancel handler: aborts the run in flight when the message matches it.
  void HandleCancel(const std::string& payload);
  // Stops for good: aborts the run, publishes SessionLost, stops the
  // transport and signals exit (SessionLost only the first time).
  void Kick();
  // The connection ended: a take-over kicks, any other loss fails the run.
  void onConnectionLost(LossReason reason);
  // Connected again: publishes the end of every run lost with an earlier
  // connection (SessionLost with its id, then kLostMessage and the "end"
  // chunk, numbered after what the run had sent). A run whose end reached
  // nobody (lost again, or no subscriber yet) stays owed for the next call,
  // until kLostRunPatience after its loss.
  void publishLostRuns();
  bool OwesLostRuns();

  bool isKicked();
  void setMachine(const std::string& machine);
  void signalExit();
  void abortInflight();
  void failInflightOnLoss();
  base::Error publishSessionLost(const std::string& requestID);
  void publishEnd(const relay::Instruction& in, int exitCode, const std::string& message);
  // Runs `in` on the calling thread (answering "busy" while another run is in flight).
  void runInstruction(const relay::Instruction& in);

  // Closed once the daemon has stopped for good.
  base::Once& ExitSignal() { return exitCh_; }
  bool Subscribed() const { return subscribed_; }
  void SetSubscribed() { subscribed_ = true; }
  const Options& Opts() const { return opts_; }
  // Blocks until no run or answer is queued or in progress (for an orderly
  // shutdown and tests).
  void WaitRuns();

 private:
  struct Run;
  enum class Claim { Taken, Busy, Kicked };
  // Makes `in` the run in flight unless the daemon is busy or kicked.
  std::pair<Claim, std::shared_ptr<Run>> claim(const relay::Instruction& in);
  // Runs a claimed instruction to its end chunk, then clears the claim.
  void execute(const std::shared_ptr<Run>& run);
  // Stops the run's timers, cancels its context and clears the claim.
  void finish(Run& run);
  // Publishes one chunk of the run (see execute). The final one is marked
  // sent once the broker acknowledged it.
  void publishChunk(Run& run, const std::string& type, const std::string& data, bool final,
                    std::optional<std::int64_t> exitCode);
  // The end of one lost run; true once it is published (or was not needed).
  bool publishLostEnd(Run& run);
  void readStream(const std::shared_ptr<Run>& run, int fd, const std::string& type);
  std::string topic(const std::string& suffix);
  // Queues an answer without a run (publishEnd) for `requestID`; logs the
  // instruction when no more answers can wait.
  void queueAnswer(std::string requestID, int exitCode, std::string message);
  void log(const std::string& line);
  void taskStarted();
  void taskEnded();

  Options opts_;
  std::mutex mu_;
  std::string machine_;
  bool kicked_ = false;
  bool busy_ = false;
  std::string requestID_;
  std::function<void()> cancel_;
  std::function<base::Error()> kill_;
  std::shared_ptr<Run> inflight_;             // the run in flight
  std::vector<std::shared_ptr<Run>> lostRuns_;  // lost runs whose end is still owed
  base::Once exitCh_;
  std::atomic<bool> subscribed_{false};

  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  int tasks_ = 0;

  // Last, so they end first: a job may hold the last reference to the daemon.
  Worker runner_{1};
  Worker answerer_{kMaxPendingAnswers};
  Worker waiter_{1};
  Worker outReader_{1};
  Worker errReader_{1};
};

// The exit code of a run ending with `err`: 0 without error; the child's exit
// status when err is the child's own exit report (-1 when it ended by a
// signal); 1 otherwise.
int exitCodeOf(const base::Error& err);

}  // namespace cmd::daemon
