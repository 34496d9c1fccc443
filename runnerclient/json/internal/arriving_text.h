// Text that one thread reads while another is still receiving it, into a buffer that
// may move as it grows. The reader keeps offsets into the text, never pointers: a view
// it was handed stays good only until it next asks for more.
//
// The receiver stays at most maxLead bytes ahead of the reader, which asks again at least
// every readerStep bytes: when the buffer is to move, the receiver waits for the reader to
// catch up, and that wait, during which no deadline or interruption is seen, stays short.
// Once the buffer moves no more, the receiver runs as far ahead as the bytes come.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace runnerclient::detail {

class ArrivingText {
 public:
  static constexpr std::size_t readerStep = std::size_t{4} << 20;
  static constexpr std::size_t maxLead = 2 * readerStep;

  // The receiver's side.
  // The first `size` bytes at `base` have arrived; `base` is where the buffer is now.
  // Returns once the reader is no more than maxLead behind.
  void arrived(const char* base, std::size_t size);
  // Returns once the reader waits for bytes beyond those arrived, or has stopped: until
  // the next arrived() or end(), it reads nothing, so the buffer may move.
  void holdReader();
  // The buffer is where it stays: arrived() no longer waits for the reader.
  void settled();
  // No more bytes come: the text is whole, or the receiving failed.
  void end();
  // What the reader last asked for: it reads no further than readerStep beyond.
  std::size_t readerAt();

  // The reader's side.
  // The text once it is at least `size` bytes long, or once no more bytes come; at most
  // readerStep bytes beyond `size`.
  std::string_view waitFor(std::size_t size);
  // The reader reads no more.
  void stopped();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* base_ = nullptr;
  std::size_t size_ = 0;
  bool ended_ = false;
  bool settled_ = false;
  bool readerWaits_ = false;
  std::size_t readerAt_ = 0;  // what the reader last asked for
  bool readerStopped_ = false;
  bool receiverWaits_ = false;
};

}  // namespace runnerclient::detail
