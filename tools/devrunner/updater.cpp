#include "updater.h"

#include <algorithm>

namespace devrunner {

std::vector<Updater::Step> Updater::advance(Clock::time_point now) {
  std::vector<Step> finished;
  while (running() && now - stepStarted_ >= stepTime_) {
    finished.push_back(steps_[next_]);
    completed_.push_back(steps_[next_].id);
    stepStarted_ += stepTime_;
    if (++next_ == steps_.size()) state_ = "completed";
  }
  return finished;
}

void Updater::start(std::vector<Step> steps, Clock::time_point now) {
  steps_ = std::move(steps);
  next_ = 0;
  completed_.clear();
  stepStarted_ = now;
  state_ = steps_.empty() ? "completed" : "running";
}

void Updater::cancel(Clock::time_point now) {
  cancelledAt_ = progress(now);
  state_ = "cancelled";
}

bool Updater::updating(std::string_view id) const {
  return running() && std::any_of(steps_.begin() + next_, steps_.end(),
                                  [&](const Step& step) { return step.id == id; });
}

int Updater::progress(Clock::time_point now) const {
  if (state_ == "idle") return 0;
  if (state_ == "completed") return 100;
  if (state_ == "cancelled") return cancelledAt_;
  double inStep = std::chrono::duration<double>(now - stepStarted_) / stepTime_;
  return static_cast<int>(100 * (next_ + std::min(inStep, 1.0)) / steps_.size());
}

const Updater::Step* Updater::current() const {
  if (steps_.empty()) return nullptr;
  return &steps_[std::min(next_, steps_.size() - 1)];
}

std::vector<std::string> Updater::waiting() const {
  std::vector<std::string> ids;
  for (std::size_t i = next_ + 1; i < steps_.size(); ++i) ids.push_back(steps_[i].id);
  return ids;
}

}  // namespace devrunner
