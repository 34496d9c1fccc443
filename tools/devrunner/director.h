// Decides what each connection and each request gets: the scenario's next step, or
// what the demo runner says; and journals every request.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "journal.h"
#include "runner.h"
#include "scenario.h"

namespace devrunner {

enum class Opening { Serve, Close, CloseAfterHello };

class Director {
 public:
  explicit Director(Journal& journal);
  ~Director();
  Director(const Director&) = delete;
  Director& operator=(const Director&) = delete;

  // Reads the scenario file and starts every list at its first step. On failure the
  // scenario in play stays. Also fails when the stop pipe cannot be made. Without a
  // scenario, every connection and request is served as usual. `unknownMethods` gets the
  // places of the method names that the demo runner does not have, as in
  // "methods.startUpdat": a misspelt name would leave the real method to the demo runner.
  runnerclient::Error load(const std::string& path, std::vector<std::string>& unknownMethods);

  // Run on each accepted connection `fd` before the hello; may wait or hang there.
  Opening open(int fd);
  // The answer to `request`, after any wait; none when the step closes the connection
  // or hangs until the client leaves.
  std::optional<runnerclient::Response> answer(const runnerclient::detail::request& request, Runner& runner,
                                               int fd);

  // Ends every wait and hang at once, so that shutdown does not wait for them.
  void stop();

 private:
  std::shared_ptr<const Step> next(std::string_view method, bool connection);
  // False when stopped before `duration` passed.
  bool pause(std::chrono::nanoseconds duration);
  // Until the client closes its end or the runner stops.
  void hang(int fd);

  Journal& journal_;
  std::mutex mutex_;
  std::shared_ptr<const Scenario> scenario_;
  std::map<std::string, std::size_t, std::less<>> positions_;
  std::size_t connectionPosition_ = 0;
  int stopPipe_[2] = {-1, -1};
};

}  // namespace devrunner
