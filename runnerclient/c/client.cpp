/*
 * Carries C calls over to the C++ client and hands the outcome back as heap handles that the
 * caller frees. Creating a client and making a call both run inside guarded, return null on
 * success or an error handle, and set their out pointer only on success. A call parses its
 * parameter text before anything goes to the client, then keeps the answer together with its
 * result as JSON text. The getters accept a null client and answer null or 0.
 */
#include <chrono>
#include <memory>
#include <utility>

#include "runnerclient/c/internal/handles.h"
#include "runnerclient/json.h"

using runnerclient::CallResult;
using runnerclient::Deadline;
using runnerclient::Error;
using runnerclient::detail::errorHandle;
using runnerclient::detail::guarded;
using runnerclient::detail::nullArgument;
namespace json = runnerclient::json;

namespace {

// The answer as the caller receives it: the record, and its result written out once.
runnerclient_error* keep(runnerclient::Response response, runnerclient_response** out) {
  // Owned here until release() below, so a failed write frees the record and leaves *out as it
  // was.
  auto kept = std::make_unique<runnerclient_response>();
  kept->response = std::move(response);
  json::Document emptyObject;
  json::Value result = kept->response.Result.root();
  // A null result is written as an empty object, so the text the caller gets is {} and not null.
  if (result.isNull()) result = emptyObject.object({});
  if (Error e = json::write(result, runnerclient::detail::cStyle, kept->result)) {
    return errorHandle(Error("write result JSON", e));
  }
  *out = kept.release();
  return nullptr;
}

}  // namespace

extern "C" {

const char* runnerclient_version(void) { return RUNNERCLIENT_VERSION; }

runnerclient_error* runnerclient_client_new(const char* socket_path, int64_t timeout_ns, const char* client_version,
                                            runnerclient_client** client) {
  return guarded([&]() -> runnerclient_error* {
    if (!client) return errorHandle(nullArgument("runnerclient_client_new", "client"));
    // Null text becomes an empty string first, because a C++ string must not be built from a null
    // pointer.
    runnerclient::NewResult made = runnerclient::New(
        {socket_path ? socket_path : "", std::chrono::nanoseconds(timeout_ns), client_version ? client_version : ""});
    if (made.error) return errorHandle(made.error);
    *client = new runnerclient_client{std::move(*made.client)};
    return nullptr;
  });
}

void runnerclient_client_free(runnerclient_client* client) { delete client; }

const char* runnerclient_client_socket_path(const runnerclient_client* client) {
  return client ? client->client.SocketPath().c_str() : nullptr;
}

int64_t runnerclient_client_timeout_ns(const runnerclient_client* client) {
  return client ? client->client.Timeout().count() : 0;
}

const char* runnerclient_client_version(const runnerclient_client* client) {
  return client ? client->client.ClientVersion().c_str() : nullptr;
}

runnerclient_error* runnerclient_call(const runnerclient_client* client, const runnerclient_deadline* deadline,
                                      const char* method, const char* params, runnerclient_response** response) {
  return guarded([&]() -> runnerclient_error* {
    if (!client) return errorHandle(nullArgument("runnerclient_call", "client"));
    json::Document document;
    if (params) {
      if (Error e = json::parseObject(params, "parameter object", document)) {
        return errorHandle(Error("parse params JSON", e));
      }
    }
    // Text that reads as null goes to Call as a null pointer, not as a document. Without a
    // deadline handle, a default Deadline is used.
    CallResult result = client->client.Call(deadline ? deadline->deadline : Deadline(), method ? method : "",
                                            document.root().isNull() ? nullptr : &document);
    if (result.error) return errorHandle(result.error);
    // A caller that passes no response pointer still learns whether the call succeeded; the answer
    // is dropped without being written out.
    return response ? keep(std::move(*result.response), response) : nullptr;
  });
}

}  // extern "C"
