#include "runnerclient/json/internal/segments.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "runnerclient/json/internal/helper_thread.h"

namespace runnerclient::detail {
namespace {

// A segment printed ahead, waiting for its turn to be handed on. Its buffer is kept
// for the segment after next: grown up to a piece, never cleared.
struct Slot {
  std::string bytes;
  std::size_t used = 0;
  std::size_t end = 0;  // where the segment stopped in the text
  bool done = false;
  bool held = false;  // all of it fitted in a piece
};

// Refuses the piece that a segment printed ahead fills: such a segment (deep nesting
// indents to far more than its text) is printed again when its turn comes, straight
// into the stream, so that the buffers stay within a piece each.
class Refusing final : public Writer {
 public:
  Error write(std::string_view) override { return Error("json: segment longer than a piece"); }
};

// Both threads take the segments in order, each only while fewer than segmentsAhead
// are taken and not yet handed on; segment k goes to slot k % segmentsAhead. The
// calling thread hands on every segment: one printed ahead from its slot, or, when the
// next one in order is not taken yet or did not fit its slot, prints that one straight
// into the stream.
class SegmentPrinter {
 public:
  SegmentPrinter(const TextSource& source, json::Style style, const MarkedElements& elements, Stream& out)
      : source_(source), style_(style), elements_(elements), count_(elements.marks.size()), out_(out) {}

  std::size_t run() {
    // What was printed before the first segment goes out on its own, so that where
    // pieces end does not depend on which thread takes that segment.
    out_.handOn();
    std::thread worker;
    if (count_ > 1) (void)startHelperThread(worker, [this] { work(); });  // else all of it on this one
    Joining joining{*this, worker};
    std::size_t end = 0;
    std::unique_lock lock(mutex_);
    while (written_ < count_ && !out_.failed() && !outOfMemory_) {
      Slot& next = slots_[written_ % segmentsAhead];
      if (next.done) {
        lock.unlock();
        if (next.held) {
          out_.handOn(std::string_view(next.bytes.data(), next.used));
          end = next.end;
        } else {
          end = writeElements(source_, style_, segment(written_), out_);
          out_.handOn();
        }
        lock.lock();
        next.done = false;
        ++written_;
        changed_.notify_all();
      } else if (claimed_ == written_) {
        std::size_t k = claimed_++;
        lock.unlock();
        end = writeElements(source_, style_, segment(k), out_);
        out_.handOn();
        lock.lock();
        ++written_;
        changed_.notify_all();
      } else if (mayTake()) {
        std::size_t k = claimed_++;
        lock.unlock();
        printAhead(k);
        lock.lock();
        slots_[k % segmentsAhead].done = true;
      } else {
        changed_.wait(lock);
      }
    }
    bool outOfMemory = outOfMemory_;
    lock.unlock();
    joining.join();
    if (outOfMemory) throw std::bad_alloc();
    return end;
  }

 private:
  // Ends the second thread on every way out, a thrown std::bad_alloc included.
  struct Joining {
    SegmentPrinter& printer;
    std::thread& worker;
    void join() {
      if (!worker.joinable()) return;
      {
        std::lock_guard lock(printer.mutex_);
        printer.stop_ = true;
      }
      printer.changed_.notify_all();
      worker.join();
    }
    ~Joining() { join(); }
  };

  bool mayTake() const { return claimed_ < count_ && claimed_ - written_ < segmentsAhead; }

  ElementRun segment(std::size_t k) const {
    const ElementMark& mark = elements_.marks[k];
    return {mark.at, k + 1 < count_ ? elements_.marks[k + 1].at : std::string_view::npos,
            elements_.block == nullptr ? nullptr : elements_.block + mark.referencesBefore, elements_.depth,
            k == 0 && elements_.first};
  }

  void printAhead(std::size_t k) {
    Slot& slot = slots_[k % segmentsAhead];
    Refusing refusing;
    Stream stream(slot.bytes, 0, &refusing);
    slot.end = writeElements(source_, style_, segment(k), stream);
    slot.held = !stream.failed();
    slot.used = stream.held().size();
  }

  // The second thread: prints ahead until every segment is taken or it is told to stop.
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || claimed_ == count_ || mayTake(); });
      if (stop_ || claimed_ == count_) return;
      std::size_t k = claimed_++;
      lock.unlock();
      try {
        printAhead(k);
      } catch (const std::bad_alloc&) {
        lock.lock();
        outOfMemory_ = true;
        changed_.notify_all();
        return;
      }
      lock.lock();
      slots_[k % segmentsAhead].done = true;
      changed_.notify_all();
    }
  }

  const TextSource& source_;
  json::Style style_;
  const MarkedElements& elements_;
  std::size_t count_;
  Stream& out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t claimed_ = 0;  // segments taken by either thread
  std::size_t written_ = 0;  // segments handed on
  bool stop_ = false;
  bool outOfMemory_ = false;
  std::array<Slot, segmentsAhead> slots_;
};

}  // namespace

std::size_t writeInSegments(const TextSource& source, json::Style style, const MarkedElements& elements, Stream& out) {
  return SegmentPrinter(source, style, elements, out).run();
}

}  // namespace runnerclient::detail
