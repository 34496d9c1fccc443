// Frames read from arbitrary bytes never take more than was sent, and a written frame
// reads back as the same payload. A payload validated as it arrives, in pieces the input
// chooses, comes to what validating it whole comes to; so
// does one validated in two parts at once, the later from where the bytes after the frame
// say, and it prints the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"
#include "runnerclient/json.h"
#include "runnerclient/json/internal/text_source.h"
#include "runnerclient/json/internal/validator.h"
#include "support/arriving_validation.h"

using namespace runnerclient;
using namespace runnerclient::detail;

namespace {

// Serves fixed bytes in reads of varying size; collects writes.
class MemoryConn final : public Conn {
 public:
  explicit MemoryConn(std::string_view input) : input_(input) {}
  Error read(char* buffer, std::size_t size, std::size_t& got) override {
    std::size_t step = input_.empty() ? 0 : 1 + (static_cast<unsigned char>(input_[0]) % 7);
    got = std::min({size, input_.size(), step == 0 ? size : step * 97});
    std::memcpy(buffer, input_.data(), got);
    input_.remove_prefix(got);
    return {};
  }
  Error write(std::string_view head, std::string_view body, std::size_t& delivered) override {
    written.append(head).append(body);
    delivered = head.size() + body.size();
    return {};
  }
  std::size_t unread() const { return input_.size(); }
  std::string written;

 private:
  std::string_view input_;
};

// Hands `text` over in pieces of 1 to 16 bytes, the sizes drawn from its own bytes.
Error validateArriving(std::string_view text, TextStats& stats) {
  return testing_support::validateInPieces(text, text.size(), stats, maxDepth, [&](std::size_t size) {
    return size + 1 + static_cast<unsigned char>(text[size]) % 16;
  });
}

// The top-level container printed from the text with `stats`' index.
std::string printed(std::string_view text, const TextStats& stats) {
  std::size_t start = stats.index->rootStart();
  auto source = std::make_shared<const TextSource>(std::shared_ptr<const char>(), text, start, stats.index,
                                                   stats.index->referenceAt(start));
  json::Document doc;
  std::string out;
  if (json::write(keepText(doc, source), json::Style{true, false}, out)) std::abort();
  return out;
}

bool sameStats(const TextStats& a, const TextStats& b) {
  if (a.longValues.size() != b.longValues.size()) return false;
  for (std::size_t k = 0; k < a.longValues.size(); ++k) {
    if (a.longValues[k].start != b.longValues[k].start || a.longValues[k].end != b.longValues[k].end ||
        a.longValues[k].arrays != b.longValues[k].arrays) {
      return false;
    }
  }
  return a.containers == b.containers && a.members == b.members && a.elements == b.elements && a.strings == b.strings &&
         a.stringBytes == b.stringBytes && a.keyBytes == b.keyBytes && a.longStringBytes == b.longStringBytes &&
         a.sizes == b.sizes && a.wideNumbers == b.wideNumbers && a.index != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  MemoryConn conn(input);
  FrameBuffer payload;
  Error error = readFramePayload(conn, payload);
  if (!error) {
    if (payload.size() + 4 + conn.unread() != input.size()) std::abort();
    MemoryConn echo("");
    if (writeFramePayload(echo, payload)) std::abort();
    if (echo.written != input.substr(0, 4 + payload.size())) std::abort();
    TextStats whole, arriving;
    Error wholeError = validate(payload, whole, maxDepth, Indexing::forPrinting);
    Error arrivingError = validateArriving(payload, arriving);
    if (wholeError.text() != arrivingError.text()) std::abort();
    if (!wholeError && (arriving.members != whole.members || arriving.sizes != whole.sizes ||
                        arriving.stringBytes != whole.stringBytes || arriving.wideNumbers != whole.wideNumbers ||
                        arriving.longValues.size() != whole.longValues.size() || !arriving.index)) {
      std::abort();
    }
    std::string_view after = input.substr(4 + payload.size());
    if (after.size() >= 2 && payload.size() > 0) {
      // Mostly where a guess would land, after a ',' and whitespace; else anywhere.
      std::string_view text = payload;
      std::vector<std::size_t> afterCommas;
      for (std::size_t at = text.find(','); at != std::string_view::npos; at = text.find(',', at + 1)) {
        std::size_t next = text.find_first_not_of(" \t\r\n", at + 1);
        if (next != std::string_view::npos) afterCommas.push_back(next);
      }
      auto chosen = static_cast<std::size_t>(static_cast<unsigned char>(after[0]) << 8 | static_cast<unsigned char>(after[1]));
      std::size_t splitAt = !afterCommas.empty() && chosen % 4 != 0 ? afterCommas[chosen / 4 % afterCommas.size()]
                                                                     : chosen % payload.size();
      TextStats split;
      Error splitError = testing_support::validateSplit(payload, splitAt, testing_support::Guess::first, maxDepth, split);
      if (splitError.text() != wholeError.text()) std::abort();
      if (!wholeError) {
        if (!sameStats(split, whole)) std::abort();
        char first = payload.data()[whole.index->rootStart()];
        if ((first == '{' || first == '[') && !isEmptyContainer(payload, whole.index->rootStart()) &&
            whole.wideNumbers.empty() && printed(payload, split) != printed(payload, whole)) {
          std::abort();
        }
      }
    }
  } else if (payload.size() > input.size() || payload.capacity() > std::max<std::size_t>(64 << 10, 2 * input.size())) {
    std::abort();
  }
  return 0;
}
