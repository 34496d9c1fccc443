// Scenario files: what the runner does on each connection and each request, step by
// step, so that scripts can be tested against refusals, stalls and dropped connections.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runnerclient/error.h"
#include "runnerclient/json.h"
#include "runnerclient/response.h"

namespace devrunner {

enum class Action {
  Answer,  // succeed with a fixed result object
  Refuse,  // fail with a fixed error
  Demo,    // answer as the demo runner does
  Serve,   // connections only: go on to the hello and the request
  Close,   // hang up at `closeAt`
  Hang,    // never go on; wait until the client leaves
};

enum class ClosePoint { AfterAccept, AfterHello, AfterRequest };

struct Step {
  std::chrono::nanoseconds wait{0};
  std::string waitText;  // as written in the file, for the journal
  Action action = Action::Demo;
  ClosePoint closeAt = ClosePoint::AfterRequest;
  runnerclient::json::Value answer;  // an object in the scenario's document
  runnerclient::ResponseError refusal;
};

// A step list never is empty; its last step repeats once the others are used up.
struct Scenario {
  runnerclient::json::Document source;  // owns every answer object
  std::vector<Step> connections;        // empty: every connection is served
  std::map<std::string, std::vector<Step>, std::less<>> methods;
};

// Reads a scenario file. Failures name the place, e.g. "scenario s.json:
// methods.startUpdate[1].wait: not a duration" or "scenario s.json: line 3, column 5:
// invalid character ..." for text that is not JSON.
runnerclient::Error loadScenario(const std::string& path, Scenario& out);

// The same for text already read; `name` stands for the file in messages.
runnerclient::Error parseScenario(std::string_view text, std::string_view name, Scenario& out);

// The places, as messages name them ("methods.startUpdat"), of the methods named in
// `scenario` for which `chosen` holds.
std::vector<std::string> methodPlaces(const Scenario& scenario, bool (*chosen)(std::string_view));

// Names used in files and in the journal.
std::string_view closePointName(ClosePoint point);

}  // namespace devrunner
