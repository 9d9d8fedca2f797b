#pragma once
// The one supervisor of the sync agent process: starts it, reads its output, stops it,
// restarts it after crashes, remembers a pause, and keeps a model of what it is doing.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/detectors.h"
#include "agent/logbuf.h"
#include "agent/state.h"
#include "base/error.h"
#include "base/process.h"
#include "base/sync.h"
#include "base/task_group.h"
#include "base/timefmt.h"

namespace tarvo::agent {

// The process start used for agent children; replaceable so tests can fail or observe starts.
using StartProcessFn = std::function<Expected<std::unique_ptr<Child>>(const SpawnOptions&)>;
void SetStartProcess(StartProcessFn fn);

struct SyncSummaryInfo {
  TimePoint at{};
  std::string status;
  std::string duration;
  bool inProgress = false;
};

struct ActivityInfo {
  std::string kind;
  long long count = 0;
  long long seq = 0;
  TimePoint at{};
};

// Observation hooks for tests; each is called without the manager's lock.
struct Observers {
  std::function<void()> retryLoopStarted;
  std::function<void()> restartWaitStarted;
  std::function<void()> retryLoopExited;
  std::function<void()> monitorExited;
};

class Manager {
 public:
  // NewManager: stopped, empty buffers, the system clock, no-op observers. Starts nothing.
  Manager(std::string binaryPath, std::string workflowPath);
  // Only tests destroy a manager: it cancels every start, kills the child and joins its tasks.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Test seams; set before the manager is used.
  void SetClock(Clock* clock) { clock_ = clock; }
  void SetObservers(Observers observers) { observers_ = std::move(observers); }

  // Accessors.
  agent::State State();
  int PID();
  Duration Uptime();
  std::string LastAlertValue();
  std::string Intent();  // "paused" or "running"
  SyncSummaryInfo SyncSummary();
  ActivityInfo LastActivity();
  std::string SessionState();  // "unknown" when unset

  void SetOnStateChange(std::function<void(agent::State)> callback);

  // Controls.
  [[nodiscard]] Status Stop();
  [[nodiscard]] Status Restart();
  void LoadPersistedIntent();
  [[nodiscard]] Status Pause();
  [[nodiscard]] Status Resume();
  [[nodiscard]] Status RestartExplicit();
  void CancelPendingStart();
  // Starts the agent in the background, retrying with growing pauses; returns at once.
  void StartWithRetry();
  [[nodiscard]] Status ValidateBinary();

  // Buffers and fan-out of the agent's output.
  RingBuffer Log{1000};
  RingBuffer DownloadLog{10000};
  Broadcaster Broadcast;

  // Set by the entry before first use.
  std::string ProfileDir;
  std::string StatePath;
  std::function<Status()> OnBinaryMissing;
  std::function<Status()> BeforeStart;

 private:
  struct Running;  // one child and its stop signal

  // Start attempts and retries.
  // `loop` identifies the retry loop making the attempt, if any: a successful start ends that
  // loop's claim on the generation under the same lock that marks the agent running, so a
  // crash right after the start can schedule its own restart.
  [[nodiscard]] Status startGeneration(uint64_t gen,
                                       const std::shared_ptr<const uint64_t>& loop = nullptr);
  [[nodiscard]] Status startGenerationWithRetry(uint64_t gen);
  void retryGenerationStart(uint64_t gen);
  void runStartRetryLoop(uint64_t gen, std::shared_ptr<const uint64_t> record, std::stop_token cancel);
  [[nodiscard]] bool waitForRestart(uint64_t gen, Duration delay);
  [[nodiscard]] Expected<std::unique_ptr<Child>> startAgentProcess(const SpawnOptions& options);
  std::vector<std::string> agentEnvironment() const;

  // Stopping.
  struct StopHandle {
    std::shared_ptr<Child> child;
    Done stopped;
  };
  StopHandle stopLocked(std::unique_lock<std::shared_mutex>& lock);
  [[nodiscard]] Status waitForAgentStop(const StopHandle& handle);

  // Child tasks.
  void readLines(int fd, bool isStderr);
  void handleLines(std::span<const std::string_view> lines, bool isStderr);
  void applyFacts(const LineFacts& facts, DetectorSet set);
  void monitor(std::shared_ptr<Child> child, Done stopped, uint64_t gen);
  void onUnexpectedExitLocked(std::unique_lock<std::shared_mutex>& lock, int status, Done stopped,
                              uint64_t gen);

  // Intent file.
  std::string readPersistedIntentLocked();
  [[nodiscard]] Status persistIntentLocked(std::string_view value);

  // Helpers that expect the write lock.
  void setState(std::unique_lock<std::shared_mutex>& lock, agent::State s);
  void bumpGenerationLocked();
  bool cancelledLocked(uint64_t gen) const;
  // Calls an observation hook if one is set; never with the lock held.
  static void notify(const std::function<void()>& hook) {
    if (hook) hook();
  }
  // Appends a message of the manager to both buffers and live viewers.
  void announce(std::string_view message);

  const std::string binaryPath_;
  const std::string workflowPath_;
  Clock* clock_ = &SystemClock::Instance();
  Observers observers_;

  std::mutex startMu_;  // held for the whole of one start attempt; taken before mu_

  // Guards every field below, the output model included.
  std::shared_mutex mu_;
  agent::State state_ = agent::State::kStopped;
  std::shared_ptr<Child> child_;
  TimePoint startedAt_{};
  int pid_ = 0;
  bool sentStop_ = false;
  std::vector<TimePoint> crashTimes_;
  Done stopCh_;
  uint64_t gen_ = 0;
  std::stop_source cancel_;  // requested and replaced whenever gen_ moves
  bool pausedIntent_ = false;
  bool shuttingDown_ = false;
  std::shared_ptr<const uint64_t> retryGeneration_;  // identifies the running retry loop
  std::function<void(agent::State)> onStateChange_;
  OutputModel model_;

  TaskGroup tasks_;  // readers, exit handling and retry loops
};

}  // namespace tarvo::agent
