// Handing a file or a web address to the program the desktop associates with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bw::platform {

// Opens `target` (an absolute file path or a web address) with the system's
// launcher: `/usr/bin/open -- TARGET` on macOS, `xdg-open TARGET` here. The
// launcher is started without a shell, in the process's environment and
// working directory, its standard streams on /dev/null, and waited for. True
// only when it started and exited with status 0; why it failed is not kept:
// each caller answers with its own sentence.
bool system_open(std::string_view target);

// The mechanism under system_open: runs argv[0] (a path, not searched for)
// with these arguments, standard streams on /dev/null, and waits for it.
// True only for a normal exit with status 0.
bool run_and_wait(const std::vector<std::string>& argv);

}  // namespace bw::platform
