#include "browse/browse.h"

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/process.h"

namespace tarvo::browse {
namespace {

constexpr const char* kOpener = "xdg-open";

struct Hooks {
  std::mutex mu;  // guards open and reveal
  OpenFunc open;
  RevealFunc reveal;
};

Hooks& hooks() {
  static auto* h = new Hooks();  // never destroyed: detached threads may still call through it
  return *h;
}

// Starts the opener on one argument. Its output goes nowhere rather than into a pipe: the
// program it starts may inherit the pipe and keep it open long after the opener has ended.
Expected<std::unique_ptr<Child>> startOpener(const std::string& argument) {
  SpawnOptions opts;
  opts.path = kOpener;
  opts.args = {argument};
  opts.env = CurrentEnvironment();
  opts.searchPath = true;
  opts.stdoutMode = Output::kNull;
  opts.stderrMode = Output::kNull;
  return Spawn(opts);
}

}  // namespace

Status defaultOpen(const std::string& url) {
  TARVO_ASSIGN_OR_RETURN(std::unique_ptr<Child> child, startOpener(url), "");
  // Not waited for; a thread of its own reaps it whenever it ends.
  std::thread([child = std::move(child)] { (void)child->Wait(); }).detach();
  return {};
}

void defaultReveal(const std::string& path) {
  struct stat st {};
  // A link is never taken for a folder: only the folder that holds it is shown.
  std::string dir = (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? path : DirName(path);
  // The wait is for the opener only, not for the file manager it starts.
  if (auto child = startOpener(dir); child) (void)(*child)->Wait();
}

Status Open(const std::string& url) {
  OpenFunc fn;
  {
    std::lock_guard lock(hooks().mu);
    fn = hooks().open;
  }
  return fn ? fn(url) : defaultOpen(url);
}

void Reveal(const std::string& path) {
  RevealFunc fn;
  {
    std::lock_guard lock(hooks().mu);
    fn = hooks().reveal;
  }
  if (fn) {
    fn(path);
  } else {
    defaultReveal(path);
  }
}

OpenFunc SetOpener(OpenFunc fn) {
  std::lock_guard lock(hooks().mu);
  return std::exchange(hooks().open, std::move(fn));
}

RevealFunc SetRevealer(RevealFunc fn) {
  std::lock_guard lock(hooks().mu);
  return std::exchange(hooks().reveal, std::move(fn));
}

}  // namespace tarvo::browse
