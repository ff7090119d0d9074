// Hands a file or a web address to the program the desktop associates with it.
#pragma once

#include <string_view>

namespace bw::platform {

// Runs the system's opener ("xdg-open TARGET" here, "/usr/bin/open -- TARGET"
// on macOS) without a shell, in the process's environment and working
// directory, with standard input and output on /dev/null, and waits for it.
// True when it started and exited with status 0. Why it failed is not kept:
// each caller answers with its own sentence.
bool system_open(std::string_view target);

}  // namespace bw::platform
