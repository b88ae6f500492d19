#pragma once

// The agent's exit statuses: what a cron job, a systemd unit or an operator's script sees.

namespace qv::app::exit_status {

inline constexpr int kClosed = 0;            // the run went through its whole cycle, or the run state refused it
inline constexpr int kStartupFailed = 1;     // start-up failed before the run state was touched
inline constexpr int kHandshakeFailed = 2;   // the run-state handshake failed (Timer1 Error..!)
inline constexpr int kUnguardedFailure = 3;  // without a display: a failure no step guards
inline constexpr int kFolderHeld = 4;        // another agent runs on the configuration folder
inline constexpr int kHeldByManualRun = 5;   // without a display: the run state is 1
inline constexpr int kHeldByOtherAgent = 6;  // another agent process holds the store's run lease
inline constexpr int kStepFailed = 7;        // the collection or the posting ended at a failure
inline constexpr int kNoRunStateRow = 8;     // TRAN_STATE holds no row: nothing was touched
inline constexpr int kStopped = 9;           // SIGTERM or a close ended the run before its end
inline constexpr int kStagesHeld = 10;       // the run went through, but a held lock ended a posting stage

} // namespace qv::app::exit_status
