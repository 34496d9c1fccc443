// Parameter text through the C interface to a runner that answers with the parameters
// it received: text that reads as an object or null comes back as the library writes
// it, and any other text fails before connecting, in the reader's words.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runnerclient/c/internal/handles.h"
#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"
#include "runnerclient/internal/messages.h"
#include "runnerclient/json.h"
#include "runnerclient/runnerclient.h"
#include "support/listening_socket.h"

namespace {

namespace detail = runnerclient::detail;
namespace json = runnerclient::json;

// One exchange: hello, acknowledgement, request, and a response whose result is the
// request's parameters.
void echoParams(int listener) {
  int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) std::abort();
  detail::UnixConn conn(fd);
  detail::handshakeAck ack;
  detail::request request;
  if (detail::writeFrame(conn, detail::handshakeHello{"c1", detail::protocolVersion}) ||
      detail::readFrame(conn, ack) || detail::readFrame(conn, request))
    std::abort();
  runnerclient::Response response;
  response.ProtocolVersion = detail::protocolVersion;
  response.RequestID = request.RequestID;
  response.OK = true;
  response.Result = std::move(request.Params);
  if (detail::writeFrame(conn, response)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing_support::ListeningSocket listener("c-params-fuzz");
  static runnerclient_client* client = [] {
    runnerclient_client* made = nullptr;
    if (runnerclient_client_new(listener.path.c_str(), 10'000'000'000, nullptr, &made)) std::abort();
    return made;
  }();
  // C sees the text up to its first NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));

  json::Document expected;
  runnerclient::Error refusal = json::parseObject(text, "parameter object", expected);
  std::thread runner;
  if (!refusal) runner = std::thread(echoParams, listener.fd);
  runnerclient_response* response = nullptr;
  runnerclient_error* error = runnerclient_call(client, nullptr, "echo", text.c_str(), &response);
  if (runner.joinable()) runner.join();

  if (refusal) {
    if (!error || response || runnerclient_error_text(error) != "parse params JSON: " + refusal.text()) std::abort();
  } else {
    json::Document emptyObject;
    json::Value root = expected.root().isNull() ? emptyObject.object({}) : expected.root();
    std::string written;
    if (json::write(root, detail::cStyle, written)) std::abort();
    size_t resultSize = 0;
    const char* result = runnerclient_response_result(response, &resultSize);
    if (error || !result || std::string(result, resultSize) != written) std::abort();
  }
  runnerclient_error_free(error);
  runnerclient_response_free(response);
  return 0;
}
