// Wire records of remote execution, shared by the relay client and the
// daemon: what the CLI posts to the relay, what the relay publishes to a
// terminal's daemon, and the output chunks that come back.
//
// Encode writes compact JSON with the keys in the order declared here (HTML
// characters escaped as the peers' encoders do). Decode reads a JSON object:
// unknown keys are ignored, missing keys and null keep the zero value, and a
// value of the wrong type (text for a number, 1.5 for an integer) is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace relay {

// The body of the relay request.
struct ExecuteRequest {
  std::string MachineCode;        // "machine_code"
  std::vector<std::string> Argv;  // "argv": the command line without the program name
};

// One piece of a run's output.
struct Chunk {
  std::int64_t V = 0;                       // "v": format version (the daemon writes 1)
  std::string RequestID;                    // "request_id"
  std::int64_t Seq = 0;                     // "seq": 0 for the first chunk, then consecutive
  std::string Type;                         // "type": "stdout", "stderr" or "end"
  std::string Data;                         // "data": one output line with its "\n"; "" for "end"
  bool Final = false;                       // "final": true on the last chunk
  std::optional<std::int64_t> ExitCode;     // "exit_code", omitted when absent
  std::optional<std::int64_t> DurationMs;   // "duration_ms", omitted when absent
};

// What the relay publishes to the daemon of a terminal.
struct Instruction {
  std::int64_t V = 0;             // "v"
  std::string RequestID;          // "request_id"
  std::string MachineCode;        // "machine_code"
  std::vector<std::string> Argv;  // "argv"
  std::int64_t Ts = 0;            // "ts"
};

// Published by the relay to stop a run.
struct CancelMessage {
  std::int64_t V = 0;      // "v"
  std::string RequestID;   // "request_id": "" means whatever run is in flight
  std::string Type;        // "type"
};

// Published by the daemon (and left as its will) when its session ends.
struct SessionLost {
  std::int64_t V = 1;                 // "v"
  std::string RequestID;              // "request_id", omitted when empty
  std::string Type = "session_lost";  // "type"
};

std::string Encode(const ExecuteRequest& r);
std::string Encode(const Chunk& c);
std::string Encode(const Instruction& i);
std::string Encode(const CancelMessage& m);
std::string Encode(const SessionLost& s);

base::Result<ExecuteRequest> DecodeExecuteRequest(std::string_view json);
base::Result<Chunk> DecodeChunk(std::string_view json);
// DecodeChunk into `out`, reusing its storage (for streams of many chunks).
// On failure `out` is unspecified.
base::Error DecodeChunkInto(std::string_view json, Chunk& out);
base::Result<Instruction> DecodeInstruction(std::string_view json);
base::Result<CancelMessage> DecodeCancelMessage(std::string_view json);
base::Result<SessionLost> DecodeSessionLost(std::string_view json);

}  // namespace relay
