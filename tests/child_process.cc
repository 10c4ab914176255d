/*
 * Runs test programs in child processes wired to pipes. runForked forks a function, writes all of
 * its input at once, then reads standard output and error together to end of file before reaping
 * the child. ChildProcess executes a program on close-on-exec pipes. A reader thread appends all
 * it prints to said_ under mutex_, notifies changed_, and sets ended_ at end of file; the wait
 * methods sleep on that. exitStatus reaps the child and joins the reader, and the destructor
 * closes input, sends SIGTERM and calls it, so the reader ends before the object does.
 */
#include "tests/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace testing_support {

ForkedRun runForked(const std::function<int()>& body, const std::string& input) {
  int out[2], in[2];
  if (::pipe(out) != 0) return {};
  // When the second pipe fails the first is closed; the empty result reads as not exited, status
  // -1.
  if (::pipe(in) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    // The child drops every original end: its standard input sees end of file once the parent
    // closes in[1].
    for (int fd : {out[0], out[1], in[0], in[1]}) ::close(fd);
    ::_exit(body());
  }
  ::close(out[1]);
  ::close(in[0]);
  // The input is small: the pipe takes it whole, whether or not the child reads it.
  if (!input.empty()) {
    [[maybe_unused]] ssize_t ignored = ::write(in[1], input.data(), input.size());
  }
  ::close(in[1]);
  ForkedRun run;
  char buffer[4096];
  // Ends only at end of file, when every holder of out[1] is gone; EINTR retries, any other error
  // stops the read.
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    run.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exited = WIFEXITED(status);
  // A body returning 3 gives exited true and status 3; one killed by SIGSEGV gives exited false
  // and status -1.
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  return run;
}

ChildProcess::ChildProcess(std::vector<std::string> args) {
  int in[2], out[2];
  // The program keeps only the dup2 copies, which lose O_CLOEXEC, so closing input_ gives its
  // standard input end of file.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // also when the test binary itself is killed
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails.
    _exit(126);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  // Read to the end, always: a full pipe would stop the program.
  reader_ = std::thread([this, fd = out[0]] {
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      std::lock_guard lock(mutex_);
      said_.append(buffer, static_cast<size_t>(got));
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  });
}

ChildProcess::~ChildProcess() {
  closeInput();
  terminate();
  exitStatus();
}

void ChildProcess::type(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(input_, text.data(), text.size());
}

void ChildProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

bool ChildProcess::waitUntil(const std::function<bool(const std::string& said)>& done) {
  std::unique_lock lock(mutex_);
  // The predicate also stops on ended_, so the trailing done(said_) makes a program that ended
  // without satisfying done, or a timeout, return false.
  return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return done(said_) || ended_; }) && done(said_);
}

bool ChildProcess::waitForInputRead() {
  // What is still in the pipe, as the kernel counts it; the program shows nothing else.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    int unread = 0;
    // Fails once input is closed; polls every millisecond until the queued count reaches zero.
    if (input_ < 0 || ::ioctl(input_, FIONREAD, &unread) != 0) return false;
    if (unread == 0) return true;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

size_t ChildProcess::waitFor(const std::string& text, size_t from) {
  // A second find under the lock gives the position: said_ "ab>cd>", text ">", from 3 gives 5;
  // npos when it ended without it.
  waitUntil([&](const std::string& said) { return said.find(text, from) != std::string::npos; });
  std::lock_guard lock(mutex_);
  return said_.find(text, from);
}

std::string ChildProcess::said() {
  std::lock_guard lock(mutex_);
  return said_;
}

void ChildProcess::terminate() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

void ChildProcess::sendSignal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

int ChildProcess::exitStatus() {
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A program ending with exit(2) gives 2; one ended by SIGTERM (15) gives 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Later calls, including the destructor's, return the stored status without waiting again.
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  return status_;
}

}  // namespace testing_support
