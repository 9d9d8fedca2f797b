#pragma once
// Child processes started with an argument vector and an environment vector; never a shell.
// Every descriptor the program opens is close-on-exec, so a child gets only what it is given.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvo {

enum class Output {
  kInherit,  // the program's own stream
  kPipe,     // a pipe whose read end the caller gets
  kNull,     // /dev/null
  kStdout,   // standard error only: into the same place as standard output
};

struct SpawnOptions {
  std::string path;               // executable; looked up in PATH when searchPath is set
  std::vector<std::string> args;  // arguments after the program name
  std::vector<std::string> env;   // the child's whole environment
  Output stdoutMode = Output::kInherit;
  Output stderrMode = Output::kInherit;
  bool searchPath = false;
  bool newSession = false;  // detach from the terminal's process group
};

struct ExitStatus {
  bool exited = false;  // ended normally with `code`
  int code = 0;
  int signal = 0;  // ended by this signal
  bool Success() const { return exited && code == 0; }
};

// A started child. Exactly one thread waits for it. Signals are sent only while it has not
// been reaped, so a recycled process id is never hit.
class Child {
 public:
  Child(pid_t pid, int stdoutFd, int stderrFd) : pid_(pid), stdoutFd_(stdoutFd), stderrFd_(stderrFd) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // Read ends of the pipes; the caller takes ownership (-1 when not piped).
  int TakeStdout();
  int TakeStderr();
  // Sends a signal; fails with ESRCH once the child has been reaped.
  [[nodiscard]] Status Signal(int sig);
  // Blocks until the child ends, then reaps it.
  [[nodiscard]] Expected<ExitStatus> Wait();

 private:
  const pid_t pid_;
  int stdoutFd_;
  int stderrFd_;
  std::mutex mu_;  // guards reaped_; held across kill() so the pid cannot be reaped meanwhile
  bool reaped_ = false;
};

[[nodiscard]] Expected<std::unique_ptr<Child>> Spawn(const SpawnOptions& options);

// The program's environment as "NAME=value" entries, in order.
std::vector<std::string> CurrentEnvironment();

struct CommandResult {
  ExitStatus status;
  std::string output;  // standard output, and standard error too when combined
};

// Runs a tool to completion and captures its output.
[[nodiscard]] Expected<CommandResult> RunCommand(const std::string& path,
                                                 const std::vector<std::string>& args,
                                                 bool combineStderr);

}  // namespace tarvo
