#pragma once
// How a run went, as its exit status tells a scheduler (systemd's Result=exit-code, Task
// Scheduler's "Last Run Result"). Each step that fails notes its result; when several fail, the
// most serious one is the exit status. The codes are documented in README; never renumber one.

// Ordered from the most serious (the smallest non-zero code) to the least.
enum class RunResult : int {
  kSuccess = 0,             // every section did its work or had nothing new
  kBadCommandLine = 2,      // an unknown option: nothing was done
  kConfigUnreadable = 3,    // the configuration file is missing or cannot be read
  kNetworkUnreached = 4,    // the probe never reached the network (no permission, time-out)
  kCycleError = 5,          // the cycle was ended by an error (its box)
  kLoadFailed = 6,          // a load failed, 1C could not be started, or a load was not confirmed
  kTransferFailed = 7,      // a login or a download failed
  kSelfUpdateFailed = 8,    // the program's own update failed
  kClosedEarly = 9,         // a close request ended the run before its cycle finished
  kReportUploadFailed = 10  // the run report could not be uploaded to the head office
};

// Keeps the most serious result noted so far.
class RunStatus {
 public:
  void Note(RunResult result) {
    if (result == RunResult::kSuccess) return;
    if (result_ == RunResult::kSuccess || static_cast<int>(result) < static_cast<int>(result_))
      result_ = result;
  }
  RunResult Result() const { return result_; }
  int ExitCode() const { return static_cast<int>(result_); }

 private:
  RunResult result_ = RunResult::kSuccess;
};
