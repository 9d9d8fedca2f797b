/*
 * Starts child processes with posix_spawn and tracks them until they are reaped. Spawn opens any
 * requested pipes, routes the child's standard streams through file actions, resets signal state
 * and builds null-terminated argument and environment arrays. It then returns a Child holding the
 * pipe read ends. Child's mutex ties Signal to the reaping step of Wait, so kill never reaches a
 * reaped pid. RunCommand chains Spawn, a full read of standard output, and Wait.
 */
#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"

extern char** environ;

namespace tarvo {

Child::~Child() {
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  if (stderrFd_ >= 0) ::close(stderrFd_);
}

// The exchange leaves -1 behind, so the destructor no longer closes a descriptor the caller now
// owns.
int Child::TakeStdout() { return std::exchange(stdoutFd_, -1); }
int Child::TakeStderr() { return std::exchange(stderrFd_, -1); }

Status Child::Signal(int sig) {
  std::lock_guard lock(mu_);
  // Once the child is reaped its pid may belong to another process, so no kill is sent.
  if (reaped_) return FailErrno("", ESRCH);
  if (::kill(pid_, sig) != 0) return FailErrno("", errno);
  return {};
}

Expected<ExitStatus> Child::Wait() {
  // Wait without reaping first, so Signal() can never race a recycled process id.
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return FailErrno("wait", errno);
  }
  int raw = 0;
  {
    std::lock_guard lock(mu_);
    // Reaping under the same mutex as Signal means a kill either lands before this step or sees
    // reaped_ set afterwards.
    while (::waitpid(pid_, &raw, 0) < 0) {
      if (errno != EINTR) return FailErrno("wait", errno);
    }
    reaped_ = true;
  }
  ExitStatus st;
  if (WIFEXITED(raw)) {
    st.exited = true;
    st.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    st.signal = WTERMSIG(raw);
  }
  return st;
}

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  void Close() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

Status openPipe(Pipe& p) {
  int fds[2];
  // Close-on-exec keeps these ends out of the child; the dup2 file action gives it a plain copy on
  // its standard stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return FailErrno("pipe", errno);
  p.read = fds[0];
  p.write = fds[1];
  return {};
}

std::vector<char*> cVector(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Expected<std::unique_ptr<Child>> Spawn(const SpawnOptions& options) {
  Pipe out, err;
  if (options.stdoutMode == Output::kPipe) {
    TARVO_RETURN_IF_ERROR(openPipe(out), "stdout pipe");
  }
  if (options.stderrMode == Output::kPipe) {
    if (auto st = openPipe(err); !st) {
      out.Close();
      return FailWrap("stderr pipe", st.error());
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);

  // Standard input is never connected.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // File actions run in order, so kStdout for standard error copies wherever standard output was
  // already routed; the stdout call below must come first.
  auto route = [&](Output mode, int target, const Pipe& p) {
    switch (mode) {
      case Output::kInherit:
        break;
      case Output::kPipe:
        posix_spawn_file_actions_adddup2(&actions, p.write, target);
        break;
      case Output::kNull:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        break;
      case Output::kStdout:
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, target);
        break;
    }
  };
  route(options.stdoutMode, STDOUT_FILENO, out);
  route(options.stderrMode, STDERR_FILENO, err);

  // The child starts with default signal handling and nothing blocked, whatever this
  // program ignores (SIGPIPE) or blocks (the quit signals).
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argv;
  argv.reserve(options.args.size() + 1);
  argv.push_back(options.path);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  auto cargv = cVector(argv);
  auto cenv = cVector(options.env);

  pid_t pid = 0;
  // Both calls return the error number instead of setting errno, which is why rc is passed to
  // FailErrno.
  int rc = options.searchPath
               ? posix_spawnp(&pid, options.path.c_str(), &actions, &attr, cargv.data(), cenv.data())
               : posix_spawn(&pid, options.path.c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  // The parent drops its write ends so the reader sees end of file once the child and its
  // descendants close theirs; otherwise ReadAll would never finish.
  if (out.write >= 0) ::close(out.write);
  if (err.write >= 0) ::close(err.write);
  out.write = err.write = -1;
  if (rc != 0) {
    out.Close();
    err.Close();
    return FailErrno("fork/exec " + options.path, rc);
  }
  return std::make_unique<Child>(pid, out.read, err.read);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

Expected<CommandResult> RunCommand(const std::string& path, const std::vector<std::string>& args,
                                   bool combineStderr) {
  SpawnOptions opts;
  opts.path = path;
  opts.args = args;
  opts.env = CurrentEnvironment();
  opts.searchPath = path.find('/') == std::string::npos;
  opts.stdoutMode = Output::kPipe;
  opts.stderrMode = combineStderr ? Output::kStdout : Output::kNull;
  TARVO_ASSIGN_OR_RETURN(auto child, Spawn(opts), "");
  int fd = child->TakeStdout();
  // Standard output is drained before waiting, so a child that fills the pipe is never stuck
  // behind a parent that is waiting for it to exit.
  auto output = ReadAll(fd);
  ::close(fd);
  TARVO_ASSIGN_OR_RETURN(ExitStatus status, child->Wait(), "");
  // A read error is reported only after Wait, so the child is still reaped.
  if (!output) return std::unexpected(output.error());
  return CommandResult{status, std::move(*output)};
}

}  // namespace tarvo
