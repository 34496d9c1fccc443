/*
 * Turns the JSON text of a scenario into lists of steps, one for connections and one for each
 * method, and stops at the first mistake with a message that names its place. The parsers nest as
 * the JSON does: parseScenario hands top-level keys to parseSteps or parseMethods, and these lead
 * down to parseStep and parseAction. The place string grows on the way down, and an Error travels
 * back up unchanged until parseScenario puts the scenario's name in front. Both sorts of list go
 * through the same parsers; the Rules passed along decide what a step may do.
 */
#include "scenario.h"

#include <algorithm>
#include <span>

#include "file_text.h"
#include "runnerclient/duration.h"
#include "runnerclient/quote.h"

namespace devrunner {

namespace json = runnerclient::json;
using json::Kind;
using json::Value;
using runnerclient::Error;

namespace {

struct ActionKey {
  std::string_view key;
  Action action;
};

// Searched both ways: parseStep looks up keys, actionKey looks up actions. Each Action needs an
// entry here, because actionKey dereferences its search result unchecked.
constexpr ActionKey actionKeys[] = {
    {"answer", Action::Answer}, {"refuse", Action::Refuse}, {"demo", Action::Demo},
    {"serve", Action::Serve},   {"close", Action::Close},   {"hang", Action::Hang},
};

struct ClosePointName {
  std::string_view name;
  ClosePoint point;
};

// Each ClosePoint needs an entry, as closePointName relies on finding one.
constexpr ClosePointName closePointNames[] = {
    {"after_accept", ClosePoint::AfterAccept},
    {"after_hello", ClosePoint::AfterHello},
    {"after_request", ClosePoint::AfterRequest},
};

// What a step may do depends on its list: before the request is read, nobody knows
// which method it will name.
struct Rules {
  std::span<const Action> actions;
  std::span<const ClosePoint> closes;
};

// Messages list the choices in this order. Serve is absent because a request has already been read
// when these steps apply.
constexpr Action methodActions[] = {Action::Answer, Action::Refuse, Action::Demo, Action::Close,
                                    Action::Hang};
constexpr ClosePoint methodCloses[] = {ClosePoint::AfterRequest};
constexpr Action connectionActions[] = {Action::Serve, Action::Close, Action::Hang};
constexpr ClosePoint connectionCloses[] = {ClosePoint::AfterAccept, ClosePoint::AfterHello};

// The spans only point at the arrays above, so those must live as long as the rules do.
constexpr Rules methodRules{methodActions, methodCloses};
constexpr Rules connectionRules{connectionActions, connectionCloses};

std::string_view actionKey(Action action) {
  return std::find_if(std::begin(actionKeys), std::end(actionKeys),
                      [&](const ActionKey& k) { return k.action == action; })
      ->key;
}

std::string actionList(std::span<const Action> actions) {
  std::string list;
  for (Action action : actions) list += (list.empty() ? "" : ", ") + std::string(actionKey(action));
  return list;
}

std::string closeList(std::span<const ClosePoint> points) {
  std::string list;
  for (ClosePoint point : points)
    list += (list.empty() ? "" : " or ") + runnerclient::quote(closePointName(point));
  return list;
}

// The ranges are spelled out so that the result does not depend on the locale. An empty key is not
// plain, so it shows up in a message as a quoted empty text instead of vanishing.
bool plainName(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Places are written like methods.startUpdate[1].wait; odd keys are quoted in brackets.
std::string member(const std::string& at, std::string_view key) {
  // Tested first, so that an odd key at the top level is bracketed too, with nothing in front.
  if (!plainName(key)) return at + "[" + runnerclient::quote(key) + "]";
  return at.empty() ? std::string(key) : at + "." + std::string(key);
}

std::string element(const std::string& at, std::size_t index) {
  return at + "[" + std::to_string(index) + "]";
}

Error problem(const std::string& at, const std::string& what) {
  return Error((at.empty() ? std::string("top level") : at) + ": " + what);
}

// Leaves `step` untouched on failure. A wait of zero passes; only negative ones are refused.
Error parseWait(Value value, const std::string& at, Step& step) {
  std::chrono::nanoseconds wait{};
  // The kind is tested first, so string() is reached only for a JSON string.
  if (value.kind() != Kind::String || !runnerclient::parseDuration(value.string(), wait))
    return problem(at, "must be a duration such as \"1.5s\" or \"250ms\"");
  if (wait.count() < 0) return problem(at, "must not be negative");
  step.wait = wait;
  step.waitText = value.string();
  return {};
}

// `retryable` may be left out, and then `out` keeps the value it came with. `code` and `message`
// are required, but only `code` must also be non-empty: {"code":"busy","message":""} passes.
Error parseRefusal(Value value, const std::string& at, runnerclient::ResponseError& out) {
  if (value.kind() != Kind::Object)
    return problem(at, "must be an object with code, message and retryable");
  bool hasCode = false, hasMessage = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    json::Member m = value.member(i);
    std::string place = member(at, m.key);
    if (m.key == "code" || m.key == "message") {
      if (m.value.kind() != Kind::String) return problem(place, "must be a text");
      (m.key == "code" ? out.Code : out.Message) = m.value.string();
      (m.key == "code" ? hasCode : hasMessage) = true;
    } else if (m.key == "retryable") {
      if (m.value.kind() != Kind::Boolean) return problem(place, "must be true or false");
      out.Retryable = m.value.boolean();
    } else {
      return problem(place, "unknown key; a refusal takes code, message and retryable");
    }
  }
  // Checked after the loop, since keys may come in any order.
  if (!hasCode || out.Code.empty()) return problem(member(at, "code"), "missing or empty");
  if (!hasMessage) return problem(member(at, "message"), "missing");
  return {};
}

Error parseAction(Action action, Value value, const std::string& at, const Rules& rules,
                  Step& step) {
  switch (action) {
    case Action::Answer:
      if (value.kind() != Kind::Object) return problem(at, "must be an object: the result");
      // The contents of the result are not examined. The Value belongs to the scenario's document,
      // so the step must not outlive that document.
      step.answer = value;
      return {};
    case Action::Refuse:
      return parseRefusal(value, at, step.refusal);
    case Action::Close:
      // A name has to be both known and allowed by `rules`. For a method step, "after_hello"
      // matches the table but not methodCloses, so it ends in the same message as a misspelt name,
      // which lists only the allowed points.
      for (const ClosePointName& entry : closePointNames)
        if (value.kind() == Kind::String && value.string() == entry.name &&
            std::count(rules.closes.begin(), rules.closes.end(), entry.point)) {
          step.closeAt = entry.point;
          return {};
        }
      return problem(at, "must be " + closeList(rules.closes));
    case Action::Demo:
    case Action::Serve:
    case Action::Hang:
      // These actions carry no data, so `true` merely marks the choice; `false` is refused rather
      // than read as leaving the action out.
      if (value.kind() != Kind::Boolean || !value.boolean()) return problem(at, "must be true");
      return {};
  }
  return {};
}

// A step holds exactly one action and may add a wait, in either order. {"wait":"1s","demo":true}
// passes, while {"wait":"1s"} alone is refused for lack of an action.
Error parseStep(Value value, const std::string& at, const Rules& rules, Step& step) {
  if (value.kind() != Kind::Object) return problem(at, "must be an object");
  std::string_view chosen;
  for (std::size_t i = 0; i < value.size(); ++i) {
    json::Member m = value.member(i);
    std::string place = member(at, m.key);
    if (m.key == "wait") {
      if (Error e = parseWait(m.value, place, step)) return e;
      continue;
    }
    auto known = std::find_if(std::begin(actionKeys), std::end(actionKeys),
                              [&](const ActionKey& k) { return k.key == m.key; });
    if (known == std::end(actionKeys)) return problem(place, "unknown key");
    // Comes before the test for a second action, so {"demo":true,"serve":true} under a method is
    // reported as serve not being allowed, not as two actions.
    if (!std::count(rules.actions.begin(), rules.actions.end(), known->action))
      return problem(place,
                     "not allowed here; this step takes one of " + actionList(rules.actions));
    if (!chosen.empty())
      return problem(at, "has both " + std::string(chosen) + " and " + std::string(m.key) +
                             "; a step does one thing");
    // Views the key in the static table, which stays valid however long the loop runs.
    chosen = known->key;
    step.action = known->action;
    if (Error e = parseAction(known->action, m.value, place, rules, step)) return e;
  }
  if (chosen.empty()) return problem(at, "needs one of " + actionList(rules.actions));
  return {};
}

Error parseSteps(Value value, const std::string& at, const Rules& rules, std::vector<Step>& out) {
  if (value.kind() != Kind::Array) return problem(at, "must be a list of steps");
  // Keeps the rule that a step list is never empty, which repeating the last step depends on. An
  // empty `connections` in a Scenario therefore means that the key was not given.
  if (value.size() == 0) return problem(at, "must have at least one step");
  // Steps are appended as they pass, so `out` may hold the earlier ones when a later one fails;
  // callers then drop the whole scenario.
  for (std::size_t i = 0; i < value.size(); ++i) {
    Step step;
    if (Error e = parseStep(value.element(i), element(at, i), rules, step)) return e;
    out.push_back(std::move(step));
  }
  return {};
}

Error parseMethods(Value value, const std::string& at, Scenario& out) {
  if (value.kind() != Kind::Object)
    return problem(at, "must be an object from method names to lists of steps");
  for (std::size_t i = 0; i < value.size(); ++i) {
    json::Member m = value.member(i);
    std::string place = member(at, m.key);
    // Names are otherwise free: one that the demo runner does not know is accepted here and can be
    // found later through methodPlaces.
    if (m.key.empty()) return problem(place, "a method name cannot be empty");
    std::vector<Step> steps;
    if (Error e = parseSteps(m.value, place, methodRules, steps)) return e;
    out.methods.emplace(m.key, std::move(steps));
  }
  return {};
}

// The reader names no position, but it stops at the first bad byte: the shortest
// prefix that fails other than by ending early ends with that byte.
std::string syntaxPlace(std::string_view text) {
  auto endsEarly = [&](std::size_t length) {
    json::Document scratch;
    Error e = json::parse(text.substr(0, length), scratch);
    // A prefix that parses counts as ending early too, because the bad byte may follow a complete
    // value, as in "{} x".
    return !e || e.text() == "unexpected end of JSON input";
  };
  std::size_t low = 0, high = text.size();  // endsEarly(low) holds; high is a candidate
  // The whole text ended too soon, so the place is just past its last byte and the search is
  // skipped.
  if (endsEarly(high)) low = high;
  while (low + 1 < high) {
    std::size_t middle = low + (high - low) / 2;
    (endsEarly(middle) ? low : high) = middle;
  }
  std::string_view before = text.substr(0, low);
  std::size_t line = 1 + std::count(before.begin(), before.end(), '\n');
  std::size_t lineStart = before.rfind('\n');
  // Counted from 1 and in bytes, so a character of several bytes advances the column by more than
  // one.
  std::size_t column = low - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::string_view closePointName(ClosePoint point) {
  return std::find_if(std::begin(closePointNames), std::end(closePointNames),
                      [&](const ClosePointName& n) { return n.point == point; })
      ->name;
}

Error parseScenario(std::string_view text, std::string_view name, Scenario& out) {
  const std::string context = "scenario " + std::string(name);
  // Filled apart from `out`, which changes only once everything has passed; a failed load leaves
  // the caller's scenario as it was.
  Scenario scenario;
  if (Error e = json::parse(text, scenario.source))
    return Error(context, Error(syntaxPlace(text), e));
  Value root = scenario.source.root();
  if (root.kind() != Kind::Object)
    return Error(context, problem("", "must be an object with connections or methods"));
  for (std::size_t i = 0; i < root.size(); ++i) {
    json::Member m = root.member(i);
    Error e;
    if (m.key == "methods") {
      e = parseMethods(m.value, "methods", scenario);
    } else if (m.key == "connections") {
      e = parseSteps(m.value, "connections", connectionRules, scenario.connections);
    } else {
      e = problem(member("", m.key), "unknown key; the top level takes connections and methods");
    }
    if (e) return Error(context, e);
  }
  // The document moves along with the steps, whose answers refer into it.
  out = std::move(scenario);
  return {};
}

// The places come out sorted by name, following the map.
std::vector<std::string> methodPlaces(const Scenario& scenario, bool (*chosen)(std::string_view)) {
  std::vector<std::string> places;
  for (const auto& [name, steps] : scenario.methods)
    if (chosen(name)) places.push_back(member("methods", name));
  return places;
}

Error loadScenario(const std::string& path, Scenario& out) {
  std::string text;
  if (Error e = readFileText(path, text)) return Error("scenario " + path + ": cannot read file", e);
  return parseScenario(text, path, out);
}

}  // namespace devrunner
