#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "runnerclient/c/internal/handles.h"

namespace runnerclient::detail {
namespace {

// Made at start-up, within this file, so that reporting the lack of memory needs none.
runnerclient_error outOfMemoryHandle{systemError(ENOMEM), systemErrorText(ENOMEM)};

// What the runner said when it refused, or null for any other failure and for no error.
const RequestError* refusalOf(const runnerclient_error* error) {
  return error ? error->error.requestError() : nullptr;
}

}  // namespace

runnerclient_error* errorHandle(const Error& error) noexcept {
  try {
    return new runnerclient_error{error, error.text()};
  } catch (const std::bad_alloc&) {
    return &outOfMemoryHandle;
  }
}

Error nullArgument(const char* function, const char* name) {
  return Error(std::string(function) + ": " + name + " is NULL");
}

}  // namespace runnerclient::detail

using runnerclient::ErrorKind;

// The C values are fixed by the interface; a new kind must be given one there first.
static_assert(static_cast<int>(ErrorKind::Other) == RUNNERCLIENT_KIND_OTHER &&
              static_cast<int>(ErrorKind::Timeout) == RUNNERCLIENT_KIND_TIMEOUT &&
              static_cast<int>(ErrorKind::Cancelled) == RUNNERCLIENT_KIND_CANCELLED &&
              static_cast<int>(ErrorKind::EndOfStream) == RUNNERCLIENT_KIND_END_OF_STREAM &&
              static_cast<int>(ErrorKind::OutOfMemory) == RUNNERCLIENT_KIND_OUT_OF_MEMORY &&
              static_cast<int>(ErrorKind::System) == RUNNERCLIENT_KIND_SYSTEM &&
              static_cast<int>(ErrorKind::Refused) == RUNNERCLIENT_KIND_REFUSED);

namespace {

// Indexed by the kind's value.
constexpr const char* kindNames[] = {"other", "timeout", "cancelled", "end_of_stream", "out_of_memory", "system",
                                     "refused"};
static_assert(std::size(kindNames) == RUNNERCLIENT_KIND_REFUSED + 1);

}  // namespace

extern "C" {

const char* runnerclient_kind_name(runnerclient_kind kind) {
  // Read as its bytes: C lets a caller pass any int here, which C++ may not read as the
  // enumeration (clang's -fsanitize=enum stops at it).
  std::underlying_type_t<runnerclient_kind> value;
  std::memcpy(&value, &kind, sizeof value);
  auto index = static_cast<std::size_t>(value);
  return index < std::size(kindNames) ? kindNames[index] : "unknown";
}

const char* runnerclient_error_text(const runnerclient_error* error) { return error ? error->text.c_str() : ""; }

runnerclient_kind runnerclient_error_kind(const runnerclient_error* error) {
  return error ? static_cast<runnerclient_kind>(error->error.kind()) : RUNNERCLIENT_KIND_OTHER;
}

int runnerclient_error_errno(const runnerclient_error* error) { return error ? error->error.systemErrno() : 0; }

const char* runnerclient_error_code(const runnerclient_error* error) {
  const auto* refusal = runnerclient::detail::refusalOf(error);
  return refusal ? refusal->Code.c_str() : nullptr;
}

const char* runnerclient_error_message(const runnerclient_error* error) {
  const auto* refusal = runnerclient::detail::refusalOf(error);
  return refusal ? refusal->Message.c_str() : nullptr;
}

int runnerclient_error_retryable(const runnerclient_error* error) {
  const auto* refusal = runnerclient::detail::refusalOf(error);
  return refusal && refusal->Retryable ? 1 : 0;
}

void runnerclient_error_free(runnerclient_error* error) {
  if (error != &runnerclient::detail::outOfMemoryHandle) delete error;
}

}  // extern "C"
