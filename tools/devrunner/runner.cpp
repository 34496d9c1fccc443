/*
 * Answers requests from components, a release index and a token held in memory; starting or
 * stopping a component only sets a flag. Runner::handle finds the method in a constant table,
 * locks the state, applies the update steps that the updater reports as finished, and then calls
 * the method's function with the parameters and a result document to fill. These functions return
 * a Failure, empty on success, and share helpers that read parameters, find the component and
 * refuse work that conflicts with an update. As versions change in handle() alone, a finished step
 * shows in its component once a later request comes in.
 */
#include "runner.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include "runnerclient/quote.h"
#include "updater.h"

namespace devrunner {

namespace json = runnerclient::json;
using runnerclient::quote;
using runnerclient::ResponseError;
using Failure = std::optional<ResponseError>;
using State = Runner::State;

// What the methods read and change. Nothing in here locks: Runner::handle holds the mutex while a
// method runs. The pointers that find() and dependencyOrder() give out point into `components` and
// go stale when removeComponent erases from it.
struct Runner::State {
  explicit State(std::chrono::nanoseconds updateTime) : updater(updateTime) {}

  std::vector<Component> components;
  ReleaseIndex index;
  Updater updater;
  std::string authToken;

  Component* find(std::string_view id) {
    auto it = std::find_if(components.begin(), components.end(),
                           [&](const Component& c) { return c.id == id; });
    return it == components.end() ? nullptr : &*it;
  }

  // Every component after the ones it depends on.
  std::vector<Component*> dependencyOrder() {
    std::vector<Component*> order;
    std::set<std::string_view> seen;
    // Depth first, adding a component after its dependencies: if a needs b and b needs c, the
    // order is c, b, a. An id is marked as seen before its dependencies are visited, so a cycle
    // ends instead of recursing forever. Dependencies that name no component are skipped.
    std::function<void(Component&)> visit = [&](Component& component) {
      if (!seen.insert(component.id).second) return;
      for (const std::string& dependency : component.dependsOn)
        if (Component* found = find(dependency)) visit(*found);
      order.push_back(&component);
    };
    for (Component& component : components) visit(component);
    return order;
  }

  // Installed components whose version differs from the release index's, in dependency order.
  std::vector<Updater::Step> updateCandidates() {
    std::vector<Updater::Step> steps;
    for (Component* component : dependencyOrder()) {
      auto offered = index.find(component->id);
      // Any difference counts, not just a newer version: 1.0 in the index against 2.0 installed is
      // offered too.
      if (offered != index.end() && offered->second != component->version)
        steps.push_back({component->id, component->version, offered->second});
    }
    return steps;
  }
};

namespace {

// `retryable` tells the client that the same request may succeed later. Here it is set for
// update_in_progress alone, as that state passes.
Failure fail(std::string code, std::string message, bool retryable = false) {
  return ResponseError{std::move(code), std::move(message), retryable};
}

// Reads the text parameter `key`; a missing one fails only when it is required.
Failure textParam(json::Value params, std::string_view key, std::string& out,
                  bool required = true) {
  bool found = false;
  json::Value value;
  // Parameters that are not an object count as having no members, so a required text is reported
  // as missing and an optional one is left out.
  if (params.kind() == json::Kind::Object) value = params.find(key, &found);
  if (!found) {
    if (!required) return {};
    return fail("invalid_params", "missing text parameter " + quote(key));
  }
  // This holds for optional parameters too: one that is present with another kind of value, null
  // included, fails. An empty text is accepted.
  if (value.kind() != json::Kind::String)
    return fail("invalid_params", "parameter " + quote(key) + " must be a text");
  out = value.string();
  return {};
}

json::Value texts(json::Document& d, const std::vector<std::string>& items) {
  std::vector<json::Value> values;
  for (const std::string& item : items) values.push_back(d.string(item));
  return d.array(values);
}

json::Value componentJSON(json::Document& d, const Component& c) {
  std::vector<json::Member> members{
      {"id", d.string(c.id)},
      {"version", d.string(c.version)},
      {"state", d.string(c.running ? "running" : "stopped")},
      {"depends_on", texts(d, c.dependsOn)},
  };
  // Left out until an action has been recorded; the reason likewise when none was given.
  if (!c.lastAction.empty()) members.push_back({"last_action", d.string(c.lastAction)});
  if (!c.lastReason.empty()) members.push_back({"last_reason", d.string(c.lastReason)});
  return d.object(members);
}

json::Value updatesJSON(json::Document& d, const std::vector<Updater::Step>& steps) {
  std::vector<json::Value> items;
  for (const Updater::Step& step : steps) {
    json::Member members[] = {
        {"id", d.string(step.id)},
        {"current_version", d.string(step.fromVersion)},
        {"available_version", d.string(step.toVersion)},
    };
    items.push_back(d.object(members));
  }
  return d.array(items);
}

json::Value updateStatusJSON(json::Document& d, const Updater& updater) {
  std::vector<json::Member> members{
      {"state", d.string(stateWord(updater.state()))},
      {"progress", json::Document::number(updater.progress(Updater::Clock::now()))},
      {"queue", texts(d, updater.waiting())},
      {"completed", texts(d, updater.completed())},
  };
  // The three members about the step are present only while the updater has a current one, so
  // clients must not count on them.
  if (const Updater::Step* step = updater.current()) {
    members.push_back({"component_id", d.string(step->id)});
    members.push_back({"from_version", d.string(step->fromVersion)});
    members.push_back({"to_version", d.string(step->toVersion)});
  }
  return d.object(members);
}

json::Value single(json::Document& d, std::string_view key, json::Value value) {
  json::Member member{key, value};
  return d.object({&member, 1});
}

// For methods that start an update, as one list of steps runs at a time. It relies on the updater
// having a current step whenever it is running.
Failure requireNoUpdate(const State& s) {
  if (!s.updater.running()) return {};
  return fail("update_in_progress", "an update of " + s.updater.current()->id + " is running",
              true);
}

// Looks at direct dependencies only. One that names no component counts as not running, so its
// dependent cannot be started.
Failure dependenciesRunning(State& s, const Component& c) {
  for (const std::string& dependency : c.dependsOn) {
    Component* found = s.find(dependency);
    if (!found || !found->running)
      return fail("dependency_not_running",
                  c.id + " needs " + dependency + ", which is not running");
  }
  return {};
}

// The component named by the "id" parameter, when no update is working on it.
Failure target(State& s, json::Value params, Component*& out) {
  std::string id;
  if (Failure f = textParam(params, "id", id)) return f;
  out = s.find(id);
  if (!out) return fail("unknown_component", "unknown component " + quote(id));
  // Checked after the lookup, so an unknown id is reported as such even during an update. Other
  // components can still be worked on while one is being updated.
  if (s.updater.updating(id))
    return fail("update_in_progress", id + " is being updated", true);
  return {};
}

// start, stop, restart and reload: find the component, apply the action, record it
// with its reason and answer with the component's new status.
Failure act(State& s, json::Value params, json::Document& out, const char* action,
            Failure (*apply)(State&, Component&)) {
  Component* component = nullptr;
  if (Failure f = target(s, params, component)) return f;
  std::string reason;
  // Both parameters are read before `apply` runs, so a malformed reason changes nothing.
  if (Failure f = textParam(params, "reason", reason, false)) return f;
  if (Failure f = apply(s, *component)) return f;
  // Reached only when the action succeeded; a refused one leaves the earlier record in place.
  // Without a reason this clears the last one, so a reason never stays beside an action it was not
  // given for.
  component->lastAction = action;
  component->lastReason = reason;
  out.setRoot(componentJSON(out, *component));
  return {};
}

Failure ping(State&, json::Value, json::Document& out) {
  json::Member members[] = {
      {"status", out.string("ok")},
      {"runner", out.string("devrunner")},
      {"protocol_version", json::Document::number(runnerclient::detail::protocolVersion)},
  };
  out.setRoot(out.object(members));
  return {};
}

Failure getStatus(State& s, json::Value, json::Document& out) {
  std::vector<json::Value> items;
  for (Component* component : s.dependencyOrder()) items.push_back(componentJSON(out, *component));
  out.setRoot(single(out, "components", out.array(items)));
  return {};
}

// Starting and restarting differ only in the action recorded.
Failure bringUp(State& s, Component& c) {
  // A restart goes through this check as well, so it fails on a running component if one of its
  // dependencies has been stopped since.
  if (Failure f = dependenciesRunning(s, c)) return f;
  c.running = true;
  return {};
}

Failure startComponent(State& s, json::Value params, json::Document& out) {
  return act(s, params, out, "start", bringUp);
}

Failure stopComponent(State& s, json::Value params, json::Document& out) {
  // Components that depend on this one keep their running flag, since dependencies are checked on
  // starting and not on stopping.
  return act(s, params, out, "stop", [](State&, Component& c) -> Failure {
    c.running = false;
    return {};
  });
}

Failure restartComponent(State& s, json::Value params, json::Document& out) {
  return act(s, params, out, "restart", bringUp);
}

Failure reloadComponent(State& s, json::Value params, json::Document& out) {
  // Changes no state of its own; what a reload leaves behind is the action and reason that act()
  // records.
  return act(s, params, out, "reload", [](State&, Component& c) -> Failure {
    if (!c.running) return fail("not_running", c.id + " is not running");
    return {};
  });
}

Failure checkForUpdates(State& s, json::Value, json::Document& out) {
  out.setRoot(single(out, "updates", updatesJSON(out, s.updateCandidates())));
  return {};
}

Failure startUpdate(State& s, json::Value params, json::Document& out) {
  std::string id;
  if (Failure f = textParam(params, "component_id", id)) return f;
  Component* component = s.find(id);
  if (!component) return fail("unknown_component", "unknown component " + quote(id));
  // Comes before the index and version checks, so during an update a known component gets the
  // retryable answer first.
  if (Failure f = requireNoUpdate(s)) return f;
  auto offered = s.index.find(id);
  if (offered == s.index.end())
    return fail("not_in_release_index", id + " is not in the release index");
  if (offered->second == component->version)
    return fail("up_to_date", id + " is already at version " + component->version);
  // A list of one step. The component keeps its old version until handle() applies the finished
  // step.
  s.updater.start({{id, component->version, offered->second}}, Updater::Clock::now());
  out.setRoot(updateStatusJSON(out, s.updater));
  return {};
}

Failure updateAllServices(State& s, json::Value, json::Document& out) {
  if (Failure f = requireNoUpdate(s)) return f;
  std::vector<Updater::Step> steps = s.updateCandidates();
  // Built before `steps` is moved into the updater, which leaves nothing to list afterwards.
  json::Value queued = updatesJSON(out, steps);
  // With nothing to update the updater is left alone, and the answer is an empty "queued" list
  // rather than an error.
  if (!steps.empty()) s.updater.start(std::move(steps), Updater::Clock::now());
  out.setRoot(single(out, "queued", queued));
  return {};
}

Failure getUpdateStatus(State& s, json::Value, json::Document& out) {
  out.setRoot(updateStatusJSON(out, s.updater));
  return {};
}

Failure cancelUpdate(State& s, json::Value, json::Document& out) {
  // handle() has already advanced the updater for this request, so this sees its state as of now
  // and not as of the previous request.
  if (!s.updater.running()) return fail("no_update_running", "no update is running");
  s.updater.cancel(Updater::Clock::now());
  out.setRoot(updateStatusJSON(out, s.updater));
  return {};
}

Failure startAllServices(State& s, json::Value, json::Document& out) {
  std::vector<std::string> started;
  // The order matters: when a needs b and both are stopped, b is started first and a then passes
  // the dependency check in the same pass.
  for (Component* component : s.dependencyOrder()) {
    if (component->running || s.updater.updating(component->id)) continue;
    // A Failure here means that a dependency is not running, for instance because it is stopped
    // and being updated. The component is passed over without an error and is missing from
    // "started".
    if (dependenciesRunning(s, *component)) continue;
    component->running = true;
    component->lastAction = "start";
    // This method reads no reason, so one from an earlier action must not remain.
    component->lastReason.clear();
    started.push_back(component->id);
  }
  out.setRoot(single(out, "started", texts(out, started)));
  return {};
}

Failure checkDeprecated(State& s, json::Value, json::Document& out) {
  std::vector<json::Value> items;
  for (const Component& component : s.components) {
    // Deprecated means absent from the release index, whatever the version. removeComponent
    // applies the same test.
    if (s.index.count(component.id)) continue;
    json::Member members[] = {{"id", out.string(component.id)},
                              {"version", out.string(component.version)}};
    items.push_back(out.object(members));
  }
  out.setRoot(single(out, "deprecated", out.array(items)));
  return {};
}

Failure removeComponent(State& s, json::Value params, json::Document& out) {
  Component* component = nullptr;
  if (Failure f = target(s, params, component)) return f;
  // A copy, because the erase below destroys the component or moves another into its place, and
  // the answer still needs the id.
  const std::string id = component->id;
  if (s.index.count(id))
    return fail("not_deprecated",
                id + " is still in the release index; only deprecated components can be removed");
  // Removing a component that others list would leave them with a dependency that can never be
  // running, and so unable to start.
  for (const Component& other : s.components)
    if (std::count(other.dependsOn.begin(), other.dependsOn.end(), id))
      return fail("in_use", other.id + " depends on " + id);
  // The pointer's distance from the start of the vector is the index to erase: the third component
  // gives 2. `component` must not be used after this.
  s.components.erase(s.components.begin() + (component - s.components.data()));
  json::Member members[] = {{"id", out.string(id)}, {"removed", json::Document::boolean(true)}};
  out.setRoot(out.object(members));
  return {};
}

Failure setAuthToken(State& s, json::Value params, json::Document& out) {
  std::string token;
  if (Failure f = textParam(params, "auth_token", token)) return f;
  s.authToken = std::move(token);
  // Tells whether a token is now set instead of repeating it; an empty text clears it and gives
  // false.
  out.setRoot(single(out, "auth_token_set", json::Document::boolean(!s.authToken.empty())));
  return {};
}

Failure getAuthToken(State& s, json::Value, json::Document& out) {
  // The key has to match the one that journal.cpp masks, or the token would be written to the
  // journal in full.
  out.setRoot(single(out, "auth_token", out.string(s.authToken)));
  return {};
}

struct Method {
  std::string_view name;
  Failure (*handle)(State&, json::Value params, json::Document& result);
};

// Both handle() and isDemoMethod() search this table, so a row added here makes a method callable
// and known to both.
constexpr Method methods[] = {
    {"ping", ping},
    {"getStatus", getStatus},
    {"startComponent", startComponent},
    {"stopComponent", stopComponent},
    {"restartComponent", restartComponent},
    {"reloadComponent", reloadComponent},
    {"checkForUpdates", checkForUpdates},
    {"startUpdate", startUpdate},
    {"updateAllServices", updateAllServices},
    {"getUpdateStatus", getUpdateStatus},
    {"cancelUpdate", cancelUpdate},
    {"setAuthToken", setAuthToken},
    {"getAuthToken", getAuthToken},
    {"startAllServices", startAllServices},
    {"checkDeprecated", checkDeprecated},
    {"removeComponent", removeComponent},
};

const Method* findMethod(std::string_view name) {
  auto found = std::find_if(std::begin(methods), std::end(methods), [&](const Method& m) { return m.name == name; });
  return found == std::end(methods) ? nullptr : found;
}

}  // namespace

bool isDemoMethod(std::string_view method) { return findMethod(method) != nullptr; }

Runner::Runner(std::vector<Component> components, ReleaseIndex index, std::chrono::nanoseconds updateTime)
    : state_(std::make_unique<State>(updateTime)) {
  state_->components = std::move(components);
  state_->index = std::move(index);
}

// Defined here, where State is complete, because deleting it through the unique_ptr needs its full
// definition.
Runner::~Runner() = default;

runnerclient::Response Runner::handle(const runnerclient::detail::request& request) {
  runnerclient::Response response;
  response.ProtocolVersion = runnerclient::detail::protocolVersion;
  response.RequestID = request.RequestID;

  // Needs no lock, as the table is constant. An unknown method returns without touching the state
  // or advancing the updater.
  const Method* method = findMethod(request.Method);
  if (!method) {
    response.Error = ResponseError{"unknown_method", "unknown method " + quote(request.Method), false};
    return response;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // Must come before the method runs: otherwise getStatus would show the old version after a step
  // finished, and checkForUpdates would offer it again. A step whose component no longer exists is
  // skipped.
  for (const Updater::Step& step : state_->updater.advance(Updater::Clock::now()))
    if (Component* component = state_->find(step.id)) component->version = step.toVersion;
  response.Error = method->handle(*state_, request.Params.root(), response.Result);
  response.OK = !response.Error;
  // Drops whatever the method may have put in the document, so an error never travels with a
  // partial result.
  if (response.Error) response.Result = json::Document();
  return response;
}

}  // namespace devrunner
