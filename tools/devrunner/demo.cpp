#include "runner.h"

namespace devrunner {

// Listed out of dependency order on purpose: the runner works the order out itself.
std::vector<Component> demoComponents() {
  return {
      {"worker", "3.2.0", true, {"api-server", "scheduler"}, "", ""},
      {"api-server", "2.4.1", true, {}, "", ""},
      {"scheduler", "1.8.0", true, {"api-server"}, "", ""},
      {"web-ui", "1.12.3", false, {"api-server"}, "", ""},
      {"legacy-agent", "0.9.7", true, {}, "", ""},
  };
}

// legacy-agent is installed but no longer released; worker is current.
ReleaseIndex demoReleaseIndex() {
  return {
      {"api-server", "2.5.0"},
      {"scheduler", "1.9.0"},
      {"web-ui", "1.13.0"},
      {"worker", "3.2.0"},
  };
}

}  // namespace devrunner
