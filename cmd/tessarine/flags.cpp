/*
 * Turns leading command-line options into values stored directly in the caller's variables.
 * Options are registered first, each with a setter bound to its target; parse then walks the
 * arguments and passes each option to parseOne, which looks it up and calls that setter. Both
 * advance remaining_, so a value taken from the following argument is not read again as an option.
 * Syntax and value failures go through fail, while a request for help returns its own error.
 * Options applied before a failure keep their new values.
 */
#include "flags.h"

#include <utility>

#include "runnerclient/duration.h"
#include "runnerclient/quote.h"

namespace tessarine {
namespace {

struct BoolSpelling {
  std::string_view text;
  bool value;
};

// Compared exactly, so other forms such as "yes" or "tRUE" are refused.
constexpr BoolSpelling boolSpellings[] = {
    {"1", true},  {"t", true},  {"T", true},  {"true", true},   {"TRUE", true},   {"True", true},
    {"0", false}, {"f", false}, {"F", false}, {"false", false}, {"FALSE", false}, {"False", false},
};

bool parseBool(std::string_view text, bool& out) {
  for (const BoolSpelling& spelling : boolSpellings) {
    if (spelling.text == text) {
      out = spelling.value;
      return true;
    }
  }
  return false;
}

}  // namespace

FlagSet::FlagSet(Writer& output, std::function<void()> usage) : output_(output), usage_(std::move(usage)) {}

void FlagSet::define(std::string_view name, bool isBool, std::function<bool(std::string_view)> set) {
  flags_.push_back(Flag{name, isBool, std::move(set)});
}

void FlagSet::stringFlag(std::string_view name, std::string_view& target) {
  // The target is captured by reference and must stay alive until parsing ends. Any text is
  // accepted, an empty one included.
  define(name, false, [&target](std::string_view value) {
    target = value;
    return true;
  });
}

void FlagSet::boolFlag(std::string_view name, bool& target) {
  define(name, true, [&target](std::string_view value) { return parseBool(value, target); });
}

void FlagSet::durationFlag(std::string_view name, std::chrono::nanoseconds& target) {
  define(name, false, [&target](std::string_view value) { return runnerclient::parseDuration(value, target); });
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

Error FlagSet::parse(std::span<const std::string_view> args) {
  remaining_ = args;
  while (!remaining_.empty()) {
    std::string_view arg = remaining_.front();
    // A lone "-" counts as an ordinary argument and stays in remaining_, whereas "--" is taken off
    // before the loop ends.
    if (arg.size() < 2 || arg[0] != '-') break;
    remaining_ = remaining_.subspan(1);
    if (arg == "--") break;
    if (Error error = parseOne(arg)) return error;
  }
  return {};
}

// Applies one option; `arg` has already been taken off `remaining_`, and so is its value
// when that is the next argument.
Error FlagSet::parseOne(std::string_view arg) {
  std::string_view name = arg;
  // parse passes no argument shorter than two characters and never "--", so at least one character
  // is left here and front() is valid.
  name.remove_prefix(arg[1] == '-' ? 2 : 1);
  if (name.front() == '-' || name.front() == '=') return fail("bad flag syntax: " + std::string(arg));

  std::string_view value;
  // Only the first equals sign splits: "--params=a=b" gives the name params and the value a=b.
  const size_t equals = name.find('=', 1);
  const bool hasValue = equals != std::string_view::npos;
  if (hasValue) {
    value = name.substr(equals + 1);
    name = name.substr(0, equals);
  }

  const Flag* flag = find(name);
  if (flag == nullptr) {
    if (name == "h" || name == "help") {
      if (usage_) usage_();
      return Error("flag: help requested");
    }
    return fail("flag provided but not defined: -" + std::string(name));
  }
  // A boolean never takes the next argument: in "--raw false" the word false stays in remaining_,
  // and only "--raw=false" switches the option off.
  if (flag->isBool) {
    if (!flag->set(hasValue ? value : "true")) {
      return fail("invalid boolean value " + runnerclient::quote(value) + " for -" + std::string(flag->name) +
                  ": parse error");
    }
    return {};
  }
  if (!hasValue) {
    if (remaining_.empty()) return fail("flag needs an argument: -" + std::string(flag->name));
    value = remaining_.front();
    remaining_ = remaining_.subspan(1);
  }
  if (!flag->set(value)) {
    return fail("invalid value " + runnerclient::quote(value) + " for flag -" + std::string(flag->name) +
                ": parse error");
  }
  return {};
}

Error FlagSet::fail(std::string message) {
  // A message that cannot be written is not reported: the failure itself is returned.
  (void)output_.write(message + "\n");
  if (usage_) usage_();
  return Error(std::move(message));
}

}  // namespace tessarine
