// The application's build-time configuration: identity, window, page policy,
// permissions and assets. Nothing of it comes from the environment.
#pragma once

#include "shell/shell.h"

namespace bw {

shell::ShellConfig build_app_context();

}  // namespace bw
