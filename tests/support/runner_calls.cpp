/*
 * Drives the client library against a runner's socket for tests. callSummary makes a fresh client
 * for one call and turns its outcome into text; dialWithin hands back a bare connection instead.
 * Steps expected to succeed are checked with EXPECT, so a failure is recorded and the function
 * still returns.
 */
#include "support/runner_calls.h"

#include <gtest/gtest.h>

#include "runnerclient/client.h"
#include "runnerclient/json.h"

namespace testing_support {

namespace json = runnerclient::json;

std::string callSummary(const std::string& socket, const std::string& method, const std::string& params,
                        std::chrono::nanoseconds timeout) {
  json::Document document;
  EXPECT_FALSE(json::parse(params, document)) << params;
  runnerclient::Options options;
  options.SocketPath = socket;
  options.Timeout = timeout;
  runnerclient::NewResult made = runnerclient::New(options);
  EXPECT_TRUE(made.client.has_value());
  if (!made.client) return "no client: " + made.error.text();
  runnerclient::CallResult result = made.client->Call(runnerclient::Deadline::after(timeout), method, &document);
  if (!result.error) {
    std::string text;
    EXPECT_FALSE(json::write(result.response->Result.root(), json::wireStyle, text));
    return text;
  }
  // Null when the error is not a refusal, which leaves a failure on the way.
  const runnerclient::RequestError* refusal = result.error.requestError();
  if (!refusal) return "no answer: " + result.error.text();
  return refusal->text() + (refusal->Retryable ? " (retryable)" : "");
}

std::unique_ptr<runnerclient::detail::UnixConn> dialWithin(const std::string& socket, std::chrono::nanoseconds patience) {
  std::unique_ptr<runnerclient::detail::UnixConn> conn;
  EXPECT_FALSE(runnerclient::detail::dialUnix(socket, runnerclient::Deadline::Clock::now() + patience,
                                             runnerclient::Deadline(), conn));
  if (conn) {
    // The time starts afresh here: with a patience of 2 s, dialling and the later traffic together
    // may take nearly 4 s.
    EXPECT_FALSE(conn->setDeadline(runnerclient::Deadline::Clock::now() + patience));
  }
  return conn;
}

}  // namespace testing_support
