#pragma once

#include <string>

// The control tool's commands that observe a running platform instead of
// sending it a command.
namespace sim::ctl
{

// `watch`: one line per update as it happens (the state found at start,
// "synced", then every change) until SIGINT, SIGTERM or the platform stops.
// Returns the exit status; throws if the platform cannot be observed.
int watchPlatform(const std::string& dir);

// `view`: on a terminal, a screen redrawn in place (at most ten times a
// second, and only when something changed) that takes keys from standard
// input when that is a terminal too; otherwise the lines of `watch`.
int viewPlatform(const std::string& dir);

// `journal`: every journal record of the service so far, one line each; with
// `follow`, then each new one until SIGINT, SIGTERM or the platform stops.
// Returns the exit status; throws if the journal cannot be read.
int printJournal(const std::string& dir, bool follow);

} // namespace sim::ctl
