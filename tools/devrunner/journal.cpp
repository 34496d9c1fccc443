/*
 * Writes the journal's lines. Journal::record builds a whole line in memory, with the token masked
 * in copies of the parameters and the reply, and then takes the mutex, checks that the path still
 * names the open file and appends the line. It needs an earlier open() that succeeded. Lines stand
 * in the order in which they were written, which may differ from the order of their times when
 * several connections finish together.
 */
#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "runnerclient/json/internal/encoder.h"

namespace devrunner {

namespace json = runnerclient::json;
using runnerclient::Error;

namespace {

// Where the token travels: setAuthToken's parameter and getAuthToken's result. Any
// method is checked, as `tessarine call` can send any parameters.
constexpr std::string_view secretKeys[] = {"auth_token"};

// An empty token is left as it is, so a call that clears the token can be told from one that sets
// it.
bool secret(const json::Member& m) {
  for (std::string_view key : secretKeys)
    if (m.key == key && m.value.kind() == json::Kind::String && !m.value.string().empty())
      return true;
  return false;
}

// `object` with its secret members masked; other kinds of value as they are.
json::Value masked(json::Value object, json::Document& scratch) {
  if (object.kind() != json::Kind::Object) return scratch.copy(object);
  std::vector<json::Member> members;
  for (std::size_t i = 0; i < object.size(); ++i) {
    json::Member m = object.member(i);
    members.push_back({m.key, secret(m) ? scratch.string(maskedToken) : scratch.copy(m.value)});
  }
  return scratch.object(members);
}

// O_APPEND puts every line at the end as it is now, also after someone truncated it.
Error openForAppending(const std::string& path, int& fd) {
  // With O_NOFOLLOW the open fails with ELOOP when the path's last part is a symbolic link, which
  // gets its own message below.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) return {};
  if (errno == ELOOP) return Error("journal " + path + ": refusing a symbolic link");
  return Error("journal " + path, runnerclient::systemError(errno));
}

// A reply without an "answer" member comes back as it is; otherwise it is rebuilt with its members
// in the same order and just the answer masked.
json::Value maskedReply(json::Value reply, json::Document& scratch) {
  bool answered = false;
  json::Value answer =
      reply.kind() == json::Kind::Object ? reply.find("answer", &answered) : json::Value();
  if (!answered) return reply;
  std::vector<json::Member> members;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    json::Member m = reply.member(i);
    members.push_back({m.key, m.key == "answer" ? masked(answer, scratch) : scratch.copy(m.value)});
  }
  return scratch.object(members);
}

}  // namespace

std::string utcTimestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  std::time_t seconds = system_clock::to_time_t(
      time_point_cast<system_clock::duration>(floor<std::chrono::seconds>(when)));
  // Rounding down, not towards zero, keeps this within 0 to 999 even before 1970: 250 ms before
  // the epoch gives second -1 and 750 ms.
  auto millis = duration_cast<milliseconds>(when - floor<std::chrono::seconds>(when)).count();
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
  return std::string(text) + fraction;
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

Error Journal::open(const std::string& path) {
  int fd = -1;
  // The new file is opened before the old one is closed, so a failure leaves the journal in use as
  // it was.
  if (Error e = openForAppending(path, fd)) return e;
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  return {};
}

// The caller holds mutex_. Device and inode together identify a file, so a rename and a new file
// under the old name are both noticed.
Error Journal::followPath() {
  struct stat open {}, named {};
  if (::fstat(fd_, &open) == 0 && ::lstat(path_.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
      open.st_ino == named.st_ino)
    return {};
  int fd = -1;
  // On failure fd_ stays open on the old file, and the next record looks at the path again.
  if (Error e = openForAppending(path_, fd)) return e;
  ::close(fd_);
  fd_ = fd;
  std::fprintf(stderr, "devrunner: journal %s was removed or replaced; writing to a new one there\n", path_.c_str());
  return {};
}

Error Journal::record(std::chrono::system_clock::time_point received, std::string_view method,
                      json::Value params, json::Value reply) {
  json::Document scratch;
  std::string line;
  runnerclient::detail::Encoder writer(line, json::wireStyle);
  writer.beginObject();
  writer.key("time");
  writer.text(utcTimestamp(received));
  writer.key("method");
  writer.text(method);
  writer.key("params");
  // Absent parameters are written as {}, so "params" is there in each line.
  if (Error e = writer.value(params.isNull() ? scratch.object({}) : masked(params, scratch)))
    return e;
  writer.key("reply");
  if (Error e = writer.value(maskedReply(reply, scratch))) return e;
  writer.endObject();
  if (Error e = writer.finish("\n")) return Error("journal " + path_, e);
  std::lock_guard<std::mutex> lock(mutex_);
  if (Error e = followPath()) return e;
  ssize_t written = ::write(fd_, line.data(), line.size());
  if (written < 0) return Error("journal " + path_, runnerclient::systemError(errno));
  if (static_cast<std::size_t>(written) != line.size())
    return Error("journal " + path_ + ": short write");
  return {};
}

}  // namespace devrunner
