/*
 * Works through a list of updates using only the times callers pass in. start() loads the list,
 * advance() moves next_ past steps whose time is up, and the queries read that position, so they
 * lag until advance() is called.
 */
#include "updater.h"

#include <algorithm>

namespace devrunner {

std::vector<Updater::Step> Updater::advance(Clock::time_point now) {
  std::vector<Step> finished;
  while (running() && now - stepStarted_ >= stepTime_) {
    finished.push_back(steps_[next_]);
    completed_.push_back(steps_[next_].id);
    // Adds one step time rather than jumping to now, so leftover time carries over: with 10 s
    // steps, a call at 25 s finishes two and leaves the third 5 s in.
    stepStarted_ += stepTime_;
    if (++next_ == steps_.size()) state_ = State::completed;
  }
  return finished;
}

void Updater::start(std::vector<Step> steps, Clock::time_point now) {
  steps_ = std::move(steps);
  next_ = 0;
  completed_.clear();
  stepStarted_ = now;
  state_ = steps_.empty() ? State::completed : State::running;
}

void Updater::cancel(Clock::time_point now) {
  // Must precede the state change, after which progress() would return the old cancelledAt_.
  cancelledAt_ = progress(now);
  state_ = State::cancelled;
}

bool Updater::updating(std::string_view id) const {
  return running() && std::any_of(steps_.begin() + next_, steps_.end(),
                                  [&](const Step& step) { return step.id == id; });
}

int Updater::progress(Clock::time_point now) const {
  switch (state_) {
    case State::idle: return 0;
    case State::completed: return 100;
    case State::cancelled: return cancelledAt_;
    case State::running: break;
  }
  double inStep = std::chrono::duration<double>(now - stepStarted_) / stepTime_;
  // With next_ 1 of 4 and half a step elapsed, 100 * 1.5 / 4 truncates to 37.
  return static_cast<int>(100 * (next_ + std::min(inStep, 1.0)) / steps_.size());
}

const Updater::Step* Updater::current() const {
  if (steps_.empty()) return nullptr;
  // next_ equals the size once every step has finished.
  return &steps_[std::min(next_, steps_.size() - 1)];
}

std::vector<std::string> Updater::waiting() const {
  std::vector<std::string> ids;
  for (std::size_t i = next_ + 1; i < steps_.size(); ++i) ids.push_back(steps_[i].id);
  return ids;
}

std::string_view stateWord(Updater::State state) {
  switch (state) {
    case Updater::State::idle: return "idle";
    case Updater::State::running: return "running";
    case Updater::State::completed: return "completed";
    case Updater::State::cancelled: return "cancelled";
  }
  return "";
}

}  // namespace devrunner
