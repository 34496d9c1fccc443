// The demo runner: components, a release index, an updater and an auth token, all in
// memory, answering one request at a time.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runnerclient/error.h"
#include "runnerclient/internal/messages.h"

namespace devrunner {

struct Component {
  std::string id;
  std::string version;
  bool running = false;
  std::vector<std::string> dependsOn;
  // The last start, stop, restart or reload, with the reason given for it.
  std::string lastAction;
  std::string lastReason;
};

// Component id to the version that the release index offers.
using ReleaseIndex = std::map<std::string, std::string>;

std::vector<Component> demoComponents();
ReleaseIndex demoReleaseIndex();

// Whether the demo runner answers `method` other than with unknown_method.
bool isDemoMethod(std::string_view method);

// Reads a JSON object mapping component ids to versions.
runnerclient::Error loadReleaseIndex(const std::string& path, ReleaseIndex& out);

class Runner {
 public:
  // `updateTime` is how long the update of one component takes.
  Runner(std::vector<Component> components, ReleaseIndex index, std::chrono::nanoseconds updateTime);
  ~Runner();

  // Safe to call from several threads; requests are answered one at a time.
  runnerclient::Response handle(const runnerclient::detail::request& request);

  struct State;

 private:
  std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace devrunner
