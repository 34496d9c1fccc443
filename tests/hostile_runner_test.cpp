// Runners that lie about lengths, stall, nest without end, pad, send broken text or hang
// up anywhere: every call ends by its deadline with its own error, in bounded memory.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runnerclient/client.h"
#include "support/frame_bytes.h"
#include "support/resources.h"
#include "support/scripted_runner.h"
#include "support/text.h"

namespace runnerclient {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// The payload is 39 bytes, so with its four-byte length prefix the framed hello is 43 bytes long.
// The drip-fed case and the hello cuts below get their timing and positions from that size.
constexpr std::string_view hello = R"({"challenge":"c1","protocol_version":1})";
constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

using testing_support::replaceAll;

// Grows by four bytes a turn, so the size is rounded up to a multiple of four: asking for 5 gives
// 8. The sizes used here, 4 MiB and 256 KiB, come out exact.
std::string whitespace(std::size_t size) {
  std::string out;
  while (out.size() < size) out += " \t\r\n";
  return out;
}

// `json` with `padding` between every two tokens and around the whole.
std::string padded(const std::vector<std::string_view>& tokens, const std::string& padding) {
  std::string out = padding;
  for (std::string_view token : tokens) out.append(token).append(padding);
  return out;
}

// One script and everything to check after its single call. Fields left at their defaults switch
// their check off, so an entry names just what it needs; an empty `written` or `ackHas` means
// nothing is compared.
struct Case {
  std::string name;
  std::optional<Script> script;      // none: the runner never accepts
  std::vector<std::string> errors;   // any of these; "" is success; PATH is the socket path
  bool soon = false;                 // a deadline of 300 ms instead of none
  bool bigParams = false;            // more than the socket buffers hold
  std::string written{};             // the response as written, when it reads
  std::string ackHas{};              // a part of the acknowledgement the runner read
  bool boundedMemory = false;
};

// What the client sends in a complete exchange, to know where a runner can hang up.
std::size_t bytesTheClientSends() {
  ScriptedRunner runner;
  // The two reads take the handshake acknowledgement and the request, the only frames the client
  // writes, before the runner answers.
  runner.serve({{sendFrame(hello), readFrame(), readFrame(), sendFrame(R"({"ok":true})")}});
  NewResult made = New({runner.path(), 30s, ""});
  // The exchange must succeed, or `received` would hold only part of the two frames and the cuts
  // built from its size would stop short.
  EXPECT_FALSE(made.client->Call(Deadline(), "getStatus").error);
  return runner.connections()[0].received.size();
}

// Order matters in this list, and so does the split between fixed and generated cases: the
// hand-written entries come first, then the loops append one case for each place where the
// connection can break. The expected texts name the stage that failed, so a failure in the wrong
// stage does not pass.
std::vector<Case> cases() {
  const std::string timeout = "read unix @->PATH: i/o timeout";
  std::string drip = frameBytes(hello);
  // The whole prefix goes out at once, so the timeout has to fall in the payload. The other 39
  // bytes take 3.9 s at one per 100 ms, against a deadline of 300 ms; a deadline that began anew
  // with each byte would never expire and the hello would get through.
  Script dripFed = {sendBytes(drip.substr(0, 4))};
  for (char byte : drip.substr(4)) {
    dripFed.push_back(stall(100ms));
    dripFed.push_back(sendBytes({&byte, 1}));
  }
  std::string R(replacement);
  // The response wraps this in two objects, its own and `result`, so 9998 arrays make exactly
  // 10000 levels, the deepest that is accepted.
  std::string deepest = std::string(9998, '[') + std::string(9998, ']');
  std::string spaces = whitespace(4 << 20);

  // Listed first: the peak is the process's own.
  std::vector<Case> all = {
      {.name = "a length of 4 GiB, then nothing",
       .script = Script{sendBytes("\xFF\xFF\xFF\xFF"), awaitClose()},
       .errors = {"read handshake hello: read payload: " + timeout},
       .soon = true,
       .boundedMemory = true},
      {.name = "a hello drip-fed a byte every 100 ms",
       .script = dripFed,
       .errors = {"read handshake hello: read payload: " + timeout},
       .soon = true},
      {.name = "a runner that accepts nothing",
       .script = std::nullopt,
       .errors = {"read handshake hello: read length prefix: " + timeout},
       .soon = true},
      {.name = "a runner that never reads",
       .script = Script{sendFrame(hello), awaitClose()},
       .errors = {"write getStatus request: write payload: write unix @->PATH: i/o timeout"},
       .soon = true,
       .bigParams = true},
      {.name = "nesting 10001 levels deep",
       .script = Script{sendFrame(hello), readFrame(), readFrame(),
                        sendFrame(std::string(10001, '[') + std::string(10001, ']'))},
       .errors = {"read getStatus response: unmarshal payload: invalid character '[' exceeded max depth"}},
      {.name = "nesting 10000 levels deep",
       .script = Script{sendFrame(hello), readFrame(), readFrame(),
                        sendFrame(R"({"ok":true,"result":{"a":)" + deepest + "}}")},
       .errors = {""},
       .written = R"({"protocol_version":0,"request_id":"","ok":true,"result":{"a":)" + deepest + "}}"},
      {.name = "megabytes of whitespace around the response",
       .script = Script{sendFrame(hello), readFrame(), readFrame(), sendFrame(spaces + R"({"ok":true})" + spaces)},
       .errors = {""},
       .written = R"({"protocol_version":0,"request_id":"","ok":true})"},
      {.name = "megabytes of whitespace between tokens",
       .script = Script{sendFrame(hello), readFrame(), readFrame(),
                        sendFrame(padded({"{", "\"ok\"", ":", "true", ",", "\"result\"", ":", "{", "\"a\"", ":", "[",
                                          "1", ",", "null", "]", "}", "}"},
                                         whitespace(256 << 10)))},
       .errors = {""},
       .written = R"({"protocol_version":0,"request_id":"","ok":true,"result":{"a":[1,null]}})"},
      {.name = "nothing but whitespace",
       .script = Script{sendFrame(hello), readFrame(), readFrame(), sendFrame(spaces)},
       .errors = {"read getStatus response: unmarshal payload: unexpected end of JSON input"}},
      {.name = "invalid UTF-8 in every text",
       .script = Script{sendFrame("{\"challenge\":\"c\xFF\"}"), readFrame(), readFrame(),
              sendFrame("{\"ok\":false,\"request_id\":\"r\xFF\",\"result\":{\"k\xC3\":\"v\xED\xA0\x80\",\"s\":\"\\ud800x\"},"
                        "\"error\":{\"code\":\"\xC0\xAF\",\"message\":\"m\xF4\x90\x80\x80\"}}")},
       .errors = {R + R + ": m" + R + R + R + R},
       .written = R"({"protocol_version":0,"request_id":"r)" + R + R"(","ok":false,"result":{"k)" + R + R"(":"v)" + R + R + R +
           R"(","s":")" + R + R"(x"},"error":{"code":")" + R + R + R"(","message":"m)" + R + R + R + R + R"("}})",
       .ackHas = R"("challenge_response":"c)" + R + "\""},
  };

  // A hang-up at each byte position of the whole exchange.
  std::string helloBytes = frameBytes(hello);
  // Stops one byte short of the full frame, which has its own case below. Cuts at 1 to 3 fall
  // inside the prefix; at 4 the prefix is whole but no payload has come, which reads as a plain
  // EOF; from 5 to 42 the payload is broken off.
  for (std::size_t at = 0; at < helloBytes.size(); ++at) {
    std::string error = at == 0 ? "read length prefix: EOF"
                        : at < 4 ? "read length prefix: unexpected EOF"
                        : at == 4 ? "read payload: EOF"
                                  : "read payload: unexpected EOF";
    all.push_back({.name = "hello cut after " + std::to_string(at) + " bytes",
                   .script = Script{sendBytes(helloBytes.substr(0, at)), closeConnection()},
                   .errors = {"read handshake hello: " + error}});
  }
  // Once the runner leaves bytes unread, its hang-up may meet any write or the read.
  std::vector<std::string> peerGone = {"read getStatus response: read length prefix: EOF",
                                       "read getStatus response: read length prefix: read unix @->PATH: read: "
                                       "connection reset by peer"};
  // Two frames, two parts of each and two causes give eight write errors, which join the two read
  // errors above. Which one appears depends on timing, so the cases below accept any of the ten.
  for (std::string what : {"write handshake ack", "write getStatus request"}) {
    for (std::string part : {"write length prefix", "write payload"}) {
      for (std::string cause : {"broken pipe", "connection reset by peer"}) {
        peerGone.push_back(what + ": " + part + ": write unix @->PATH: write: " + cause);
      }
    }
  }
  all.push_back({.name = "closed right after the hello",
                 .script = Script{sendFrame(hello), closeConnection()},
                 .errors = peerGone});
  std::size_t sent = bytesTheClientSends();
  // Position 0 is the case just above, and `sent` itself is left out because a runner that has
  // read everything leaves nothing unread; that is "response cut after 0 bytes" below.
  for (std::size_t at = 1; at < sent; ++at) {
    all.push_back({.name = "closed after reading " + std::to_string(at) + " bytes",
                   .script = Script{sendFrame(hello), readBytes(at), closeConnection()},
                   .errors = peerGone});
  }
  std::string responseBytes = frameBytes(R"({"ok":true})");
  // Includes the full size, unlike the hello loop: the frame has 4 + 11 = 15 bytes, so cuts at 0
  // to 14 fail and at 15 the call succeeds although the runner then hangs up.
  for (std::size_t at = 0; at <= responseBytes.size(); ++at) {
    std::string error = at == 0 ? "read length prefix: EOF"
                        : at < 4 ? "read length prefix: unexpected EOF"
                        : at == 4 ? "read payload: EOF"
                                  : "read payload: unexpected EOF";
    all.push_back({.name = "response cut after " + std::to_string(at) + " bytes",
                   .script = Script{sendFrame(hello), readFrame(), readFrame(), sendBytes(responseBytes.substr(0, at)),
                                    closeConnection()},
                   .errors = {at == responseBytes.size() ? "" : "read getStatus response: " + error}});
  }
  return all;
}

TEST(HostileRunnerTest, EveryCallEndsWithItsOwnError) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    // Without a script the connection is still made, as the expected error shows: the client gets
    // as far as waiting for the hello.
    if (c.script) runner.serve({*c.script});
    json::Document params;
    // The runner in this case reads nothing, so 2 MiB fill the buffers and the write blocks until
    // the deadline. `params` is declared outside the branch because the call takes its address.
    if (c.bigParams) params = json::Document::stringObject({{"blob", std::string(2 << 20, 'x')}});
    NewResult made = New({runner.path(), 30s, ""});
    ASSERT_TRUE(made.client);

    // A peak never falls, so the difference cannot wrap below zero; but it shows growth only above
    // what earlier cases reached, and a bounded case placed after the large ones could pass
    // unnoticed.
    std::size_t residentBefore = peakResidentBytes();
    CallResult result =
        made.client->Call(c.soon ? Deadline::after(300ms) : Deadline(), "getStatus", c.bigParams ? &params : nullptr);
    std::size_t residentAfter = peakResidentBytes();

    // Each runner has its own socket path, so it is swapped for a fixed word before comparing. A
    // successful call has an empty text, which matches the "" entry.
    std::string error = replaceAll(result.error.text(), runner.path(), "PATH");
    EXPECT_THAT(error, testing::AnyOfArray(c.errors));
    if (!c.written.empty()) {
      // An ASSERT leaves the whole test, so the cases after this one do not run; the EXPECT checks
      // let the loop go on.
      ASSERT_TRUE(result.response);
      std::string written;
      ASSERT_FALSE(writeResponse(*result.response, json::wireStyle, written));
      EXPECT_EQ(written, c.written);
    }
    if (c.boundedMemory) {
      EXPECT_LT(residentAfter - residentBefore, std::size_t{4} << 20);
    }
    if (!c.ackHas.empty()) {
      EXPECT_NE(runner.ack().find(c.ackHas), std::string::npos) << runner.ack();
    }
  }
}

}  // namespace
}  // namespace runnerclient
