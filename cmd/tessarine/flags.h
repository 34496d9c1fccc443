// The option set shared by the global options and each command's own options.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runnerclient/error.h"
#include "fd_writer.h"

namespace tessarine {

class FlagSet {
 public:
  // Messages go to `output`; `usage`, unless empty, runs after each failure.
  FlagSet(Writer& output, std::function<void()> usage);

  // Each option starts from the value its target holds. A text option's value views its
  // argument, which outlives the set: a long one is never copied.
  // Names are literals or rows of the command table, which outlive the set.
  void stringFlag(std::string_view name, std::string_view& target);
  void boolFlag(std::string_view name, bool& target);
  void durationFlag(std::string_view name, std::chrono::nanoseconds& target);

  // Applies options from the front of `args`; stops at the first argument that is not
  // an option, or after "--". Fails with the option syntax's messages, or with
  // "flag: help requested" for an undefined -h or -help.
  Error parse(std::span<const std::string_view> args);
  // What parse left: the first argument that is not an option and all after it.
  std::span<const std::string_view> remaining() const { return remaining_; }

 private:
  struct Flag {
    std::string_view name;
    bool isBool;
    // Stores the value in the target; false when the text is not a value of the option's kind.
    std::function<bool(std::string_view)> set;
  };
  void define(std::string_view name, bool isBool, std::function<bool(std::string_view)> set);
  const Flag* find(std::string_view name) const;
  Error parseOne(std::string_view arg);
  Error fail(std::string message);
  std::vector<Flag> flags_;
  Writer& output_;
  std::function<void()> usage_;
  std::span<const std::string_view> remaining_;
};

}  // namespace tessarine
