// A program in a process of its own, for tests: its standard input a pipe the test writes, all it
// prints (standard output and error) kept. Ended (input closed, SIGTERM, waited for) when the
// object goes, whatever the test did, and killed with the test binary itself.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// How a forked child ended and what it wrote (standard output and error together).
struct ForkedRun {
  bool exited = false;  // false: killed by a signal (a crash)
  int status = -1;      // its exit status; -1 when a signal ended it
  std::string output;
};
// Runs `body` in a forked child with `input` on its standard input (then end of file) and its
// output read to the end; the child's exit status is what body returns.
ForkedRun runForked(const std::function<int()>& body, const std::string& input = "");

class ChildProcess {
 public:
  // args[0] is the program's path.
  explicit ChildProcess(std::vector<std::string> args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 || status_ >= 0; }
  void type(const std::string& line);  // a line on its standard input
  void closeInput();
  // Waits until it has read everything typed so far (or it ended): whether it has. The limit only
  // keeps a broken program from hanging the test run.
  bool waitForInputRead();
  // Waits until what it printed satisfies `done` (or it ended); whether it does. The limit only
  // keeps a broken program from hanging the test run: the wait ends on what it prints.
  bool waitUntil(const std::function<bool(const std::string& said)>& done);
  // Waits until what it printed after `from` holds `text` (or it ended); where it was found, or npos.
  size_t waitFor(const std::string& text, size_t from = 0);
  std::string said();
  void terminate();  // SIGTERM, without waiting
  void sendSignal(int number);  // without waiting
  // Waits for it to end; its exit status (128 + the signal when a signal ended it).
  int exitStatus();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string said_;
  bool ended_ = false;
};

}  // namespace testing_support
