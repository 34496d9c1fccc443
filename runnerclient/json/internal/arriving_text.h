// Text that one thread reads while another is still receiving it, into a buffer that has
// its final room and stays where it is. The reader is handed views of what has arrived,
// each at most readerStep bytes beyond what it asked for, so that it asks again often:
// what it last asked for tells the receiving thread where the reader cannot have read yet.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace runnerclient::detail {

class ArrivingText {
 public:
  static constexpr std::size_t readerStep = std::size_t{4} << 20;

  // The receiver's side.
  // The first `size` bytes at `base` have arrived.
  void arrived(const char* base, std::size_t size);
  // No more bytes come: the text is whole, or the receiving failed.
  void end();
  // What the reader last asked for: it reads no further than readerStep beyond.
  std::size_t readerAt();

  // The reader's side.
  // The text once it is at least `size` bytes long, or once no more bytes come; at most
  // readerStep bytes beyond `size`.
  std::string_view waitFor(std::size_t size);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* base_ = nullptr;
  std::size_t size_ = 0;
  bool ended_ = false;
  bool readerWaits_ = false;
  std::size_t readerAt_ = 0;  // what the reader last asked for
};

}  // namespace runnerclient::detail
