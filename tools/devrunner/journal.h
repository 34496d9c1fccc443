// The journal: one JSON line per request received, so a test can check what a script
// sent, in what order, and what it was told.
#pragma once

#include <chrono>
#include <string>

#include "runnerclient/error.h"
#include "runnerclient/json.h"

namespace devrunner {

// Shown in place of a non-empty auth token, in parameters and in answers alike.
inline constexpr std::string_view maskedToken = "********";

class Journal {
 public:
  Journal() = default;  // records nothing
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  bool enabled() const { return fd_ >= 0; }

  // Opens `path` for appending, creating it if needed.
  runnerclient::Error open(const std::string& path);

  // Appends {"time":...,"method":...,"params":{...},"reply":{...}} in a single write, so
  // lines from several connections never interleave and truncating the file between
  // writes (": > FILE") leaves whole lines only. The auth token is masked in the
  // parameters and in an answer's result.
  runnerclient::Error record(std::chrono::system_clock::time_point received,
                             std::string_view method, runnerclient::json::Value params,
                             runnerclient::json::Value reply);

 private:
  int fd_ = -1;
  std::string path_;
};

// The time as 2026-12-16T20:49:05.123Z.
std::string utcTimestamp(std::chrono::system_clock::time_point when);

}  // namespace devrunner
