/*
 * Lends out the texts a response handle owns: the result is ready in the handle, while the
 * envelope is written once, under the handle's mutex, and then reused.
 */
#include <mutex>

#include "runnerclient/c/internal/handles.h"

using runnerclient::Error;
using runnerclient::detail::errorHandle;
using runnerclient::detail::guarded;
using runnerclient::detail::nullArgument;

extern "C" {

const char* runnerclient_response_result(const runnerclient_response* response, size_t* size) {
  if (!response) return nullptr;
  if (size) *size = response->result.size();
  return response->result.c_str();
}

runnerclient_error* runnerclient_response_envelope(const runnerclient_response* response, const char** text,
                                                   size_t* size) {
  return guarded([&]() -> runnerclient_error* {
    if (!response) return errorHandle(nullArgument("runnerclient_response_envelope", "response"));
    if (!text) return errorHandle(nullArgument("runnerclient_response_envelope", "text"));
    // Covers both the check and the fill, so two first callers cannot both write; a set envelope
    // is never replaced, which keeps pointers already handed out valid.
    std::lock_guard<std::mutex> lock(response->envelopeMutex);
    if (!response->envelope) {
      std::string written;
      if (Error e = runnerclient::writeResponse(response->response, runnerclient::detail::cStyle, written)) {
        return errorHandle(Error("write response JSON", e));
      }
      // Set only after writing succeeded, so a failed call leaves it empty and the next one tries
      // again.
      response->envelope = std::move(written);
    }
    *text = response->envelope->c_str();
    if (size) *size = response->envelope->size();
    return nullptr;
  });
}

void runnerclient_response_free(runnerclient_response* response) { delete response; }

}  // extern "C"
