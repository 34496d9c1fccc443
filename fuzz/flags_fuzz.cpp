// Option parsing over arbitrary argument lists: NUL bytes split the input into arguments.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runnerclient/duration.h"
#include "flags.h"
#include "fd_writer.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  // The bound is inclusive so that empty input still gives one empty argument, which args.front()
  // below relies on. The two bytes "a" and NUL give "a" and "": start moves to 2, equal to the
  // size, and one last empty piece is taken before start becomes 3.
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  std::chrono::nanoseconds parsed{};
  (void)runnerclient::parseDuration(args.front(), parsed);

  DiscardWriter discard;
  std::string_view socket;
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
  bool raw = false;
  FlagSet flags(discard, [] {});
  flags.stringFlag("socket", socket);
  flags.durationFlag("timeout", timeout);
  flags.boolFlag("raw", raw);
  Error error = flags.parse(args);
  if (error && error.text().empty()) std::abort();
  // Parsing may only use arguments up, so what remains can never outnumber what was given.
  if (flags.remaining().size() > args.size()) std::abort();
  return 0;
}
