#include "runnerclient/internal/early_validation.h"

#include <utility>

#include "runnerclient/errors/internal/allocation.h"
#include "runnerclient/json/internal/helper_thread.h"

namespace runnerclient::detail {

ValidationThread::~ValidationThread() {
  if (!thread_.joinable()) return;
  text_.end();  // the validator meets the end of what arrived, fails, and stops
  thread_.join();
}

bool ValidationThread::start(const char* base, std::size_t size) {
  text_.arrived(base, size);
  // Without a thread, the payload is validated once whole instead.
  return startHelperThread(thread_, [this] {
    error_ = catchingOutOfMemory([this] { return validate(text_, length_, stats_, depthLimit_, &split_); });
  });
}

void ValidationThread::finish(EarlyValidation& out, std::string_view whole) {
  finish(out, whole, guessSplit(whole, text_.readerAt()));
}

void ValidationThread::finish(EarlyValidation& out, std::string_view whole, std::size_t splitAt) {
  if (splitAt != SplitValidation::nowhere) split_.validateTail(whole, splitAt, depthLimit_);
  text_.end();
  thread_.join();
  out.done = true;
  out.error = std::move(error_);
  out.stats = std::move(stats_);
}

}  // namespace runnerclient::detail
