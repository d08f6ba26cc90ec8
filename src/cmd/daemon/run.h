// The daemon's run loop: log in with the machine string and the API key,
// subscribe the instruction and cancel topics, and reconnect with growing
// delays after a loss until the daemon is stopped for good.
#pragma once

#include <memory>
#include <string>

#include "cmd/daemon/daemon.h"

namespace cmd::daemon {

// Runs until the identity is taken over, the daemon is kicked, `ctx` ends
// (then it kicks), or a final error: no login state, an empty key, refused
// credentials, or a failed first subscription. `daemonOut`, when given,
// receives the daemon that was made (for tests that drive it).
base::Error Run(const base::Context& ctx, Options opts, std::shared_ptr<Daemon>* daemonOut = nullptr);

// Subscribes "plovex/<machine>/cmd" and then "plovex/<machine>/cancel" to the
// daemon's handlers; a failure is a "network" exit error (status 4).
base::Error subscribeSession(MQTTClient& mqtt, const std::string& machine, const std::shared_ptr<Daemon>& d);

// The wait before reconnect attempt `count`: min doubled `count` times up to
// max, plus up to a fifth more at random.
Duration nextBackoff(int count, Duration min, Duration max);

}  // namespace cmd::daemon
