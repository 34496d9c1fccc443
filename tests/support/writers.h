// Writers for tests: one that keeps what it is given, one that refuses everything.
#pragma once

#include <string>
#include <string_view>

#include "runnerclient/writer.h"

namespace testing_support {

class StringWriter final : public runnerclient::Writer {
 public:
  runnerclient::Error write(std::string_view text) override {
    text_.append(text);
    ++writes_;
    return {};
  }
  const std::string& text() const { return text_; }
  int writes() const { return writes_; }

 private:
  std::string text_;
  int writes_ = 0;
};

class FailingWriter final : public runnerclient::Writer {
 public:
  runnerclient::Error write(std::string_view) override {
    ++writes_;
    return runnerclient::Error("write stdout: no space left on device");
  }
  int writes() const { return writes_; }

 private:
  int writes_ = 0;
};

}  // namespace testing_support
