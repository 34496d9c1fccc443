// JSON as the tool prints it: indented by two spaces or compact, "<>&" left as they
// are, one value and a newline handed to the writer in pieces of about a MiB (a small
// one in a single write). Results can be tens of MiB: memory stays bounded, and every
// piece is out, in order, before any later diagnostic.
#pragma once

#include "runnerclient/json.h"
#include "runnerclient/response.h"
#include "fd_writer.h"

namespace tessarine {

Error writeJSON(Writer& out, runnerclient::json::Value value, bool compact);
// The whole envelope, as the response record holds it.
Error writeJSON(Writer& out, const runnerclient::Response& response, bool compact);

}  // namespace tessarine
