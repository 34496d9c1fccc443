/*
 * Chooses how each connection and request is treated: by the next step of the loaded scenario or,
 * where there is none, by normal serving and the demo runner. load() swaps the scenario in, open()
 * plays connection steps and answer() plays method steps. Both wait by polling a stop pipe, which
 * stop() writes to so that they end early. The mutex covers the scenario and its positions but not
 * the waits, so a slow step does not hold up other threads.
 */
#include "director.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <span>
#include <vector>

namespace devrunner {

namespace json = runnerclient::json;
using runnerclient::Error;
using runnerclient::Response;

namespace {

// Waits for `fds` to become readable, until `deadline`; false when the time ran out.
bool readableBefore(std::span<pollfd> fds, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  for (;;) {
    auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    if (deadline != steady_clock::time_point::max() && left <= 0) return false;
    // A timeout of -1 waits without limit. Longer waits than an int of milliseconds holds, about
    // 24.8 days, are slept in slices: a 30-day wait polls for INT_MAX first, and the loop then
    // computes the rest.
    int timeout = deadline == steady_clock::time_point::max()
                      ? -1
                      : static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// The journal's account of a step: the same keys a scenario uses, so a line's reply
// can be pasted into a scenario as a step.
json::Value journalReply(const Step& step, const Response& response, json::Document& d) {
  std::vector<json::Member> members;
  if (!step.waitText.empty()) members.push_back({"wait", d.string(step.waitText)});
  switch (step.action) {
    case Action::Close:
      members.push_back({"close", d.string(closePointName(step.closeAt))});
      break;
    case Action::Hang:
      members.push_back({"hang", json::Document::boolean(true)});
      break;
    // Goes by the response rather than the action, so a demo reply is also written as an answer or
    // a refusal.
    default:
      if (response.OK) {
        json::Value result = response.Result.root();
        members.push_back({"answer", result.isNull() ? d.object({}) : d.copy(result)});
      } else {
        // Needs a response that carries an Error. scripted() sets none for Close and Hang, but the
        // cases above have already taken those.
        const runnerclient::ResponseError& e = *response.Error;
        json::Member refusal[] = {{"code", d.string(e.Code)},
                                  {"message", d.string(e.Message)},
                                  {"retryable", json::Document::boolean(e.Retryable)}};
        members.push_back({"refuse", d.object(refusal)});
      }
  }
  return d.object(members);
}

Response scripted(const Step& step, const runnerclient::detail::request& request) {
  Response response;
  response.ProtocolVersion = runnerclient::detail::protocolVersion;
  response.RequestID = request.RequestID;
  response.OK = step.action == Action::Answer;
  // Copied because the response is returned after the caller lets go of the step, and a reload may
  // free the scenario by then.
  if (response.OK) response.Result.setRoot(response.Result.copy(step.answer));
  if (step.action == Action::Refuse) response.Error = step.refusal;
  return response;
}

}  // namespace

Director::Director(Journal& journal) : journal_(journal) {}

Director::~Director() {
  for (int fd : stopPipe_)
    if (fd >= 0) ::close(fd);
}

Error Director::load(const std::string& path, std::vector<std::string>& unknownMethods) {
  // Made on the first load and kept across reloads, as threads may be polling it while a new
  // scenario comes in.
  if (stopPipe_[0] < 0) {
    if (::pipe(stopPipe_) != 0)
      return Error("stop pipe", runnerclient::systemError(errno));
    for (int fd : stopPipe_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  auto scenario = std::make_shared<Scenario>();
  // Loads into a fresh object outside the lock, so a file that fails leaves the current scenario
  // and its positions in force.
  if (Error e = loadScenario(path, *scenario)) return e;
  unknownMethods = methodPlaces(*scenario, [](std::string_view name) { return !isDemoMethod(name); });
  std::lock_guard<std::mutex> lock(mutex_);
  scenario_ = std::move(scenario);
  // Positions counted steps in the replaced scenario; kept, they would start the new lists partway
  // through.
  positions_.clear();
  connectionPosition_ = 0;
  return {};
}

// Hands out steps in order and repeats the last one. With three steps, the calls use indexes 0, 1,
// 2, 2 and so on, while the position stops at 3. Null means the scenario has nothing to say here.
std::shared_ptr<const Step> Director::next(std::string_view method, bool connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!scenario_) return nullptr;
  const std::vector<Step>* steps = &scenario_->connections;
  std::size_t* position = &connectionPosition_;
  if (!connection) {
    auto found = scenario_->methods.find(method);
    if (found == scenario_->methods.end()) return nullptr;
    steps = &found->second;
    position = &positions_.try_emplace(found->first, 0).first->second;
  }
  if (steps->empty()) return nullptr;
  const Step& step = (*steps)[std::min(*position, steps->size() - 1)];
  if (*position < steps->size()) ++*position;
  // Shares the scenario, so a reload cannot free a step in use.
  return std::shared_ptr<const Step>(scenario_, &step);
}

Opening Director::open(int fd) {
  std::shared_ptr<const Step> step = next({}, true);
  if (!step) return Opening::Serve;
  // A false return means the runner is stopping, so the connection is closed without playing the
  // step.
  if (!pause(step->wait)) return Opening::Close;
  switch (step->action) {
    case Action::Close:
      return step->closeAt == ClosePoint::AfterAccept ? Opening::Close : Opening::CloseAfterHello;
    case Action::Hang:
      hang(fd);
      return Opening::Close;
    default:
      return Opening::Serve;
  }
}

std::optional<Response> Director::answer(const runnerclient::detail::request& request, Runner& runner,
                                         int fd) {
  // Taken before the runner does its work, so the journal shows when the request came in.
  auto received = std::chrono::system_clock::now();
  std::shared_ptr<const Step> step = next(request.Method, false);
  static const Step demo;
  const Step& taken = step ? *step : demo;
  Response response =
      taken.action == Action::Demo ? runner.handle(request) : scripted(taken, request);

  // Recorded before the wait, so a request that ends in a close, a hang or a stop still gets its
  // line. A journal failure is only printed; the client is answered all the same.
  if (journal_.enabled()) {
    json::Document reply;
    if (Error e = journal_.record(received, request.Method, request.Params.root(),
                                  journalReply(taken, response, reply)))
      std::fprintf(stderr, "devrunner: %s\n", e.text().c_str());
  }

  // The demo runner has already handled the request, so a wait delays the reply and not its
  // effects. An empty result leaves the client without an answer.
  if (!pause(taken.wait)) return std::nullopt;
  if (taken.action == Action::Close) return std::nullopt;
  if (taken.action == Action::Hang) {
    hang(fd);
    return std::nullopt;
  }
  return response;
}

// Returns true once the time has passed and false when stop() cut it short.
bool Director::pause(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return true;
  pollfd stop[] = {{stopPipe_[0], POLLIN, 0}};
  using Clock = std::chrono::steady_clock;
  Clock::time_point now = Clock::now();
  // Rounding up keeps a wait from ending before its full length.
  auto length = std::chrono::ceil<Clock::duration>(duration);
  // Centuries-long waits are written as such; they mean forever, without overflow.
  Clock::time_point until =
      length < Clock::time_point::max() - now ? now + length : Clock::time_point::max();
  return !readableBefore(stop, until);
}

void Director::hang(int fd) {
  // The client sends nothing more, so anything readable means it closed its end.
  pollfd watched[] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  (void)readableBefore(watched, std::chrono::steady_clock::time_point::max());
}

void Director::stop() {
  // Without a successful load() there is no pipe, and no scripted wait to end.
  if (stopPipe_[1] < 0) return;
  // Nothing here reads the byte back, so the pipe stays readable and later waits end at once too.
  char byte = 0;
  (void)!::write(stopPipe_[1], &byte, 1);
}

}  // namespace devrunner
