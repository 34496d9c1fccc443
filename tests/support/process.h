// Programs run as child processes, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

struct Finished {
  int status = -1;  // the exit status, or 128 plus the signal that ended it
  std::string out;
  std::string err;
};

// Runs `argv` to its end, standard input from /dev/null, both streams kept.
Finished runProgram(const std::vector<std::string>& argv);

// A program left running: its standard output is read line by line, its standard
// error is collected in a file.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of output without its newline; empty if the output ended or no
  // line came within `timeout`.
  std::string readLine(std::chrono::milliseconds timeout);
  // Sends `signal` and waits for the end; the status as in Finished.
  int stop(int signal);
  // Sends `signal` and goes on.
  void signal(int signal);
  // What the child wrote to standard error so far.
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::string errPath_;
};

}  // namespace testing_support
