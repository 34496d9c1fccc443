// Component updates applied one after another, each taking a fixed time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace devrunner {

class Updater {
 public:
  using Clock = std::chrono::steady_clock;

  struct Step {
    std::string id;
    std::string fromVersion;
    std::string toVersion;
  };

  enum class State { idle, running, completed, cancelled };

  explicit Updater(Clock::duration stepTime) : stepTime_(stepTime) {}

  // Progress is worked out from the clock whenever asked, so no thread drives it.
  // Returns the steps that finished since the last call, in order.
  std::vector<Step> advance(Clock::time_point now);

  void start(std::vector<Step> steps, Clock::time_point now);
  void cancel(Clock::time_point now);

  bool running() const { return state_ == State::running; }
  bool updating(std::string_view id) const;

  State state() const { return state_; }
  int progress(Clock::time_point now) const;  // percent of the whole run
  // The step in hand (or the last one handled), and the ones still waiting behind it.
  const Step* current() const;
  std::vector<std::string> waiting() const;
  const std::vector<std::string>& completed() const { return completed_; }

 private:
  Clock::duration stepTime_;
  State state_ = State::idle;
  std::vector<Step> steps_;
  std::size_t next_ = 0;  // index of the step in hand
  Clock::time_point stepStarted_{};
  std::vector<std::string> completed_;
  int cancelledAt_ = 0;
};

// How a state is spelt in an update status.
std::string_view stateWord(Updater::State state);

}  // namespace devrunner
