#include "runnerclient/client.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "runnerclient/errors/internal/allocation.h"
#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"
#include "runnerclient/internal/messages.h"
#include "runnerclient/quote.h"
#include "runnerclient/internal/request_id.h"

namespace runnerclient {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds defaultTimeout = 5s;
constexpr const char* defaultClientVersion = "tessarine/0.1.0";

CallResult failed(Error error) { return {std::nullopt, std::move(error)}; }

// The caller's deadline and the client's timeout bound a call by two rules, side by side
// here. Connecting ends at whichever comes first: the deadline's point in time, or the
// timeout counted from the start.
Deadline::Clock::time_point connectBound(const Deadline& deadline, std::chrono::nanoseconds timeout) {
  Deadline::Clock::time_point byTimeout = *Deadline::after(timeout).when();
  return deadline.when() ? std::min(*deadline.when(), byTimeout) : byTimeout;
}

// The exchange that follows ends at the deadline's point in time when it has one, else
// at the timeout counted from the moment the connection was made.
Deadline::Clock::time_point exchangeBound(const Deadline& deadline, std::chrono::nanoseconds timeout) {
  return deadline.when() ? *deadline.when() : *Deadline::after(timeout).when();
}

}  // namespace

NewResult New(const Options& options) {
  std::string path = options.SocketPath;
  if (path.empty()) {
    if (const char* fromEnvironment = std::getenv("RUNNER_SOCKET")) path = fromEnvironment;
  }
  if (path.empty()) {
    return {std::nullopt,
            Error("socket path required: set Options.SocketPath or RUNNER_SOCKET environment variable")};
  }
  Client client;
  client.socketPath_ = std::move(path);
  client.timeout_ = options.Timeout > std::chrono::nanoseconds::zero() ? options.Timeout
                                                                      : defaultTimeout;
  client.clientVersion_ = options.ClientVersion.empty() ? defaultClientVersion
                                                        : options.ClientVersion;
  return {std::move(client), {}};
}

// The steps that allocate in proportion to what they carry report running out of
// memory in their own words; the handler catches what is left (texts of errors, the
// record's small fields), so a call fails as a value even then.
CallResult Client::Call(const Deadline& deadline, std::string_view method,
                        const json::Document* params) const try {
  if (method.empty()) return failed(Error("method is required"));

  std::unique_ptr<detail::UnixConn> conn;  // closed on every way out
  if (Error e = detail::dialUnix(socketPath_, connectBound(deadline, timeout_), deadline, conn)) {
    return failed(Error("connect runner socket " + quote(socketPath_), e));
  }
  if (Error e = conn->setDeadline(exchangeBound(deadline, timeout_))) {
    return failed(Error("set connection deadline", e));
  }

  // The request is made while the runner sends its hello; what goes wrong in the making
  // is told where the request would have been sent, after the acknowledgement.
  detail::request message;
  message.ProtocolVersion = detail::protocolVersion;
  message.RequestID = detail::newRequestID();
  message.Method = method;
  std::string name(method);
  std::string payload;
  // The copy is as large as the parameters: running short there fails the sending.
  Error made = detail::catchingOutOfMemory([&] {
    if (params) message.Params.setRoot(message.Params.copy(params->root()));
    return detail::encodePayload(message, payload);
  });

  detail::handshakeHello hello;
  if (Error e = detail::readFrame(*conn, hello)) return failed(Error("read handshake hello", e));
  if (hello.Challenge.empty()) return failed(Error("read handshake hello: missing challenge"));

  detail::handshakeAck ack{std::move(hello.Challenge), clientVersion_, detail::protocolVersion};
  if (Error e = detail::writeFrame(*conn, ack)) return failed(Error("write handshake ack", e));
  Error sent = made ? made : detail::writeFramePayload(*conn, payload);
  if (sent) return failed(Error("write " + name + " request", sent));

  Response response;
  if (Error e = detail::readFrame(*conn, response)) return failed(Error("read " + name + " response", e));
  if (response.OK) return {std::move(response), {}};
  RequestError reported{"", "runner returned ok=false without error details", false};
  if (response.Error) {
    reported = {response.Error->Code, response.Error->Message, response.Error->Retryable};
  }
  return {std::move(response), Error(std::move(reported))};
} catch (const std::bad_alloc&) {
  return failed(detail::outOfMemory());
}

}  // namespace runnerclient
