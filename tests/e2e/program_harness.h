#pragma once
// Runs the built program as a user would: its own HOME, a PATH with fake tools first, standard
// output and standard error read line by line.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "testing/testing.h"

namespace tarvo::e2e {

class Program {
 public:
  // Starts the program with HOME set to `home`, PATH prefixed with `home`/bin, and `extraEnv`.
  Program(const std::string& home, const std::vector<std::string>& extraEnv = {});
  ~Program();

  pid_t Pid() const { return pid_; }
  // Waits (up to 30 s) for a standard-error line containing the text; returns the line or "".
  std::string WaitForLog(std::string_view text);
  bool HasLog(std::string_view text);
  std::string Stdout();
  // Sends a signal and waits for the exit; returns the exit status (-signal when killed).
  int SignalAndWait(int sig);
  // Waits for the program to end by itself.
  int Wait();

 private:
  void read(int fd, bool isStderr);

  std::unique_ptr<Child> child_;
  pid_t pid_ = 0;
  std::thread outReader_, errReader_;
  std::mutex mu_;  // guards out_ and errLines_
  std::condition_variable cv_;
  std::string out_;
  std::vector<std::string> errLines_;
  bool waited_ = false;
  int status_ = 0;
};

// The settings directory inside a test home.
std::string settingsDir(const std::string& home);
// Makes the settings directory and a bin folder with a fake `xdg-open` that appends the
// address it was given to <home>/opened.
void prepareHome(const std::string& home);
// Waits (up to 30 s) until a file exists and is not empty.
bool waitForFile(const std::string& path);

}  // namespace tarvo::e2e
