// The journal: one JSON line per request received, so a test can check what a script
// sent, in what order, and what it was told.
#pragma once

#include <chrono>
#include <mutex>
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

  // Opens `path` for appending, creating it if needed; a symbolic link is refused, as
  // the journal is written where it is named and nowhere else.
  runnerclient::Error open(const std::string& path);

  // Appends {"time":...,"method":...,"params":{...},"reply":{...}} in a single write, so
  // lines from several connections never interleave and truncating the file between
  // writes (": > FILE") leaves whole lines only. The auth token is masked in the
  // parameters and in an answer's result. When the path no longer names the file being
  // written (it was removed or replaced), a new one is made there first, and standard
  // error says so.
  runnerclient::Error record(std::chrono::system_clock::time_point received,
                             std::string_view method, runnerclient::json::Value params,
                             runnerclient::json::Value reply);

 private:
  // Makes fd_ the file the path names again, if it is not.
  runnerclient::Error followPath();

  std::mutex mutex_;  // for fd_ while it may be replaced
  int fd_ = -1;
  std::string path_;
};

// The time as 2026-12-16T20:49:05.123Z.
std::string utcTimestamp(std::chrono::system_clock::time_point when);

}  // namespace devrunner
