// A client of the runner: one connection and one request per call.
#pragma once

#include "runnerclient/cxx20.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runnerclient/deadline.h"
#include "runnerclient/error.h"
#include "runnerclient/json.h"
#include "runnerclient/response.h"

namespace runnerclient {

// Every member has an initialiser, so a caller names only the ones it sets.
struct Options {
  std::string SocketPath{};            // empty: $RUNNER_SOCKET
  std::chrono::nanoseconds Timeout{};  // zero or negative: 5 s
  std::string ClientVersion{};         // empty: "tessarine/0.1.0"
};

struct CallResult {
  std::optional<Response> response;  // present exactly when the response was read
  Error error;                       // a RequestError when the runner said `ok` false
};

// Settled settings; never changed after New, holds no connection, safe to share
// between threads.
class Client {
 public:
  const std::string& SocketPath() const { return socketPath_; }
  std::chrono::nanoseconds Timeout() const { return timeout_; }
  const std::string& ClientVersion() const { return clientVersion_; }

  // One exchange: connect, handshake, request, response, close. `params` is an object
  // or nullptr; an empty or absent one sends no params key. Every failure, running out
  // of memory included, comes back in the result; nothing is thrown.
  CallResult Call(const Deadline& deadline, std::string_view method,
                  const json::Document* params = nullptr) const;

 private:
  friend struct NewResult New(const Options& options);
  std::string socketPath_;
  std::chrono::nanoseconds timeout_{};
  std::string clientVersion_;
};

struct NewResult {
  std::optional<Client> client;
  Error error;
};

NewResult New(const Options& options);

}  // namespace runnerclient
