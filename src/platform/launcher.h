// Handing a file or a web address to the program the desktop associates with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bw::platform {

// Opens `target` (an absolute file path or a web address) with the system's
// launcher: `/usr/bin/open -- TARGET` on macOS, `xdg-open TARGET` here. The
// launcher is started without a shell, in the process's environment and
// working directory, its standard streams on /dev/null, and never waited
// for: xdg-open may run the viewer itself, for as long as the user keeps it
// open. True when the launcher started; why it failed is not kept: each
// caller answers with its own sentence.
bool system_open(std::string_view target);

// The mechanism under system_open: starts argv[0] (a path, not searched for)
// with these arguments as a process of its own (a new session, not our child,
// standard streams on /dev/null, default signal handling) and returns as soon
// as it has started. True only when the program was started.
bool launch_detached(const std::vector<std::string>& argv);

}  // namespace bw::platform
