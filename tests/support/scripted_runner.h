// A stand-in for the runner: a Unix-domain socket server on its own thread that plays
// a script per connection and records every byte it receives.
//
//   ScriptedRunner runner;
//   runner.expectExchange(R"({"challenge":"c1"})", R"({"ok":true})");
//   ... call the client with runner.path() ...
//   EXPECT_EQ(runner.request(), ...);
//
// Hostile runners are step lists: serve({{sendBytes("\0\0"), closeConnection()}}).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

// What one connection saw.
struct Connection {
  std::string received;             // every byte read, in order
  std::vector<std::string> frames;  // payloads of the frames read by readFrame steps
  bool peerClosed = false;          // the client closed before the script ended
};

// One thing the runner does on a connection.
struct Step {
  enum class Action { Send, Reply, ReadFrame, ReadBytes, Stall, AwaitClose, ShutdownWrite,
                      ShutdownRead, Close };
  Action action = Action::Close;
  std::string bytes;                                        // Send
  std::function<std::string(const Connection&)> reply;      // Reply: the payload to frame
  std::size_t count = 0;                                    // ReadBytes
  std::chrono::milliseconds duration{};                     // Stall
};

Step sendBytes(std::string_view bytes);
Step sendFrame(std::string_view payload);  // four-byte big-endian length, then the payload
// Sends as a frame whatever `reply` makes of what the connection received so far.
Step replyWith(std::function<std::string(const Connection&)> reply);
Step readFrame();
Step readBytes(std::size_t count);
Step stall(std::chrono::milliseconds duration);
Step awaitClose();  // reads nothing, waits until the client closes its end
Step shutdownWrite();
// Linux only: there the client's next write fails with a broken pipe; macOS takes the
// client's bytes and drops them.
Step shutdownRead();
Step closeConnection();

using Script = std::vector<Step>;

class ScriptedRunner {
 public:
  // Listens at once, but accepts nothing until told to serve.
  ScriptedRunner();
  ~ScriptedRunner();
  ScriptedRunner(const ScriptedRunner&) = delete;
  ScriptedRunner& operator=(const ScriptedRunner&) = delete;

  const std::string& path() const { return path_; }

  // Accepts one connection per script, in order, and plays each to its end, then closes
  // that connection. Connections beyond the scripts wait in the listen queue unanswered.
  void serve(std::vector<Script> scripts);
  // The usual exchange: send the hello, read the ack and the request, send the response.
  void expectExchange(std::string_view hello, std::string_view response);

  // Fills the listen queue, so that a further connection attempt has to wait (Linux) or
  // is refused (macOS).
  void fillBacklog();
  // Stops listening but leaves the socket file, so connecting is refused.
  void stopListening();
  // Whether a connection waits in the listen queue (ask only while not serving).
  bool connectionWaiting() const;

  // Waits until every script has been played, then tells what each connection saw.
  const std::vector<Connection>& connections();
  // The frames of the first connection (empty when it did not get that far).
  std::string ack();
  std::string request();

 private:
  void run(std::vector<Script> scripts);
  void play(int fd, const Script& script, Connection& seen);
  // Waits for `events` on `fd` (none: only the stop signal) up to `timeoutMs`; false
  // once the runner is being stopped. `revents` tells what `fd` reported.
  bool waitFor(int fd, short events, int timeoutMs = -1);
  bool waitFor(int fd, short events, int timeoutMs, short& revents);
  // Waits, reading nothing, until the client closes its end; false on a stop.
  bool awaitClose(int fd, bool readShutDown);
  void join();

  std::string directory_;
  std::string path_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};  // written to end the server thread early
  std::vector<int> fillers_;
  std::vector<Connection> connections_;
  bool stopping_ = false;  // the server thread's own
  std::thread thread_;
};

}  // namespace testing_support
