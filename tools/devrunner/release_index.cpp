/*
 * Loads the release index, a JSON object that maps component ids to version texts, such as {"web":
 * "1.2"}.
 */
#include "file_text.h"
#include "runner.h"
#include "runnerclient/json.h"

namespace devrunner {

runnerclient::Error loadReleaseIndex(const std::string& path, ReleaseIndex& out) {
  using runnerclient::Error;
  std::string text;
  if (Error e = readFileText(path, text)) return Error("open release index " + path + ": cannot read file", e);

  runnerclient::json::Document document;
  if (Error e = runnerclient::json::parseObject(text, "release index", document))
    return Error("read release index " + path, e);
  runnerclient::json::Value root = document.root();
  if (root.isNull()) return Error("read release index " + path + ": expected an object");
  // Cleared only once the file has been read and parsed, so a failure up to here keeps the earlier
  // entries. A version that is not a text fails later, when `out` already holds the members before
  // it.
  out.clear();
  for (std::size_t i = 0; i < root.size(); ++i) {
    runnerclient::json::Member member = root.member(i);
    if (member.value.kind() != runnerclient::json::Kind::String)
      return Error("read release index " + path + ": version of " + std::string(member.key) +
                   " is not a text");
    out.emplace(member.key, member.value.string());
  }
  return {};
}

}  // namespace devrunner
