// Handing a file or a web address to the program the desktop associates with it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw::platform {

// How long a launch waits for the launcher's own exit status. A launcher that
// has no way to open its target says so at once; one still running after this
// is taken to be showing the target (xdg-open may run the viewer itself, for as
// long as the user keeps it open) and is left to run.
inline constexpr std::chrono::milliseconds kLauncherWait{2000};

// The wait system_open uses: kLauncherWait. Only a test build lets
// BW_LAUNCHER_WAIT_MS set another, so that tests on a loaded machine can tell
// a launcher that fails slowly from one that runs on.
std::chrono::milliseconds launcher_wait();

// Opens `target` (an absolute file path or a web address) with the system's
// launcher: `/usr/bin/open -- TARGET` on macOS (waited for to its end),
// `xdg-open TARGET` here (waited for launcher_wait()). The launcher is started
// without a shell, in the process's environment and working directory, its
// standard streams on /dev/null. True when it ended with status 0, or still
// runs when the wait is over; false when it could not be started, ended with
// another status or was ended by a signal.
// Why it failed is not kept: each caller answers with its own sentence.
bool system_open(std::string_view target);

// The mechanism under system_open: starts argv[0] (a path, not searched for)
// with these arguments as a process of its own (a new session, not our child,
// standard streams on /dev/null and none other of our descriptors, default
// signal handling) and waits at most `wait` for it to end. True when it was
// started and ended with status 0, or still runs after `wait`; it is then left
// running and never becomes a zombie of ours. Nothing in between holds our
// descriptors while it waits.
bool launch_detached(const std::vector<std::string>& argv, std::chrono::milliseconds wait);

// Sets the environment variable `name` to `value` (or unsets it) for the helper
// processes this process starts from now on (WebKit's), while the programs
// launch_detached starts for the user get the value it had before, or none, as
// they would have without us. Called before any other thread runs.
void set_for_helpers_only(const std::string& name, const std::optional<std::string>& value);

}  // namespace bw::platform
