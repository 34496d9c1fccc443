// The C interface's result text: what the runner answered, written compactly, and "{}"
// when the answer carries no result, which callers decode without a case of their own.
#include <string>

#include <gtest/gtest.h>

#include "runnerclient/runnerclient.h"
#include "support/scripted_runner.h"

namespace {

using testing_support::ScriptedRunner;

constexpr char hello[] = R"({"challenge":"c1","protocol_version":1})";

TEST(CResultTest, ResultTextAsTheCallerReceivesIt) {
  struct Case {
    const char* name;
    const char* response;
    const char* result;
  };
  // The last case fixes the compact form: { "a" : [1, 2] } arrives with spaces and must leave as
  // {"a":[1,2]}, so echoing the runner's bytes would fail.
  const Case cases[] = {
      {"no result", R"({"ok":true})", "{}"},
      {"a null result", R"({"ok":true,"result":null})", "{}"},
      {"an empty result", R"({"ok":true,"result":{}})", "{}"},
      {"a result", R"({"ok":true,"result":{ "a" : [1, 2] }})", R"({"a":[1,2]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    runner.expectExchange(hello, c.response);
    runnerclient_client* client = nullptr;
    ASSERT_EQ(runnerclient_client_new(runner.path().c_str(), 30'000'000'000, nullptr, &client), nullptr);
    runnerclient_response* response = nullptr;
    runnerclient_error* error = runnerclient_call(client, nullptr, "ping", nullptr, &response);
    // The streamed text is evaluated only when the comparison fails, so runnerclient_error_text is
    // not called for a null error. The error is freed afterwards, once its text has been printed.
    EXPECT_EQ(error, nullptr) << runnerclient_error_text(error);
    runnerclient_error_free(error);
    if (response) {
      std::size_t size = 0;
      const char* result = runnerclient_response_result(response, &size);
      EXPECT_EQ(std::string(result, size), c.result);
      // The size leaves out the terminator: {"a":[1,2]} gives size 11, and result[11] must still
      // be zero so that callers can treat the text as a C string.
      EXPECT_EQ(result[size], '\0');
    }
    runnerclient_response_free(response);
    runnerclient_client_free(client);
  }
}

}  // namespace
