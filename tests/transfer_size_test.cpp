// Every read and send asks for at most INT_MAX bytes, however large the frame: macOS
// refuses a larger count. A stand-in for the system's read and sendmsg in this program
// records what a connection asks for on one descriptor and pretends to move it all, so
// no gigabytes change hands.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"

namespace {

int watched = -1;
std::vector<std::size_t> asked;  // the count of each call on `watched`

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, std::size_t count) {
  static auto system = next<ssize_t (*)(int, void*, std::size_t)>("read");
  if (fd != watched) return system(fd, buffer, count);
  asked.push_back(count);
  return static_cast<ssize_t>(count);
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static auto system = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  if (fd != watched) return system(fd, message, flags);
  std::size_t count = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(message->msg_iovlen); ++i) count += message->msg_iov[i].iov_len;
  asked.push_back(count);
  return static_cast<ssize_t>(count);
}

namespace runnerclient::detail {
namespace {

constexpr std::size_t gib = std::size_t{1} << 30;

// Address space for the largest frame, never touched, so it costs no memory.
class Reserved {
 public:
  explicit Reserved(std::size_t size)
      : size_(size),
        data_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0)) {}
  ~Reserved() {
    if (data_ != MAP_FAILED) ::munmap(data_, size_);
  }
  Reserved(const Reserved&) = delete;
  Reserved& operator=(const Reserved&) = delete;
  char* data() const { return data_ == MAP_FAILED ? nullptr : static_cast<char*>(data_); }

 private:
  std::size_t size_;
  void* data_;
};

class TransferSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    ::close(fds_[1]);
    conn_.emplace(fds_[0]);
    asked.clear();
    watched = fds_[0];
  }
  void TearDown() override { watched = -1; }

  int fds_[2] = {-1, -1};
  std::optional<UnixConn> conn_;
  Reserved space_{4 * gib};
};

TEST_F(TransferSizeTest, AReadAsksForAtMostIntMax) {
  ASSERT_NE(space_.data(), nullptr);
  struct Case {
    std::size_t size;
    std::size_t asked;
  } cases[] = {{1, 1}, {INT_MAX, INT_MAX}, {std::size_t{INT_MAX} + 1, INT_MAX}, {4 * gib, INT_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    asked.clear();
    std::size_t got = 0;
    ASSERT_FALSE(conn_->read(space_.data(), c.size, got));
    EXPECT_EQ(asked, std::vector<std::size_t>{c.asked});
    EXPECT_EQ(got, c.asked);
  }
}

TEST_F(TransferSizeTest, TheLargestFrameIsSentInCallsOfAtMostIntMax) {
  ASSERT_NE(space_.data(), nullptr);
  const std::size_t largest = UINT32_MAX;
  ASSERT_FALSE(writeFramePayload(*conn_, std::string_view(space_.data(), largest)));
  const std::size_t intMax = INT_MAX;
  // The length prefix goes out with the first bytes of the payload.
  EXPECT_EQ(asked, (std::vector<std::size_t>{intMax, intMax, 4 + largest - 2 * intMax}));
}

}  // namespace
}  // namespace runnerclient::detail
