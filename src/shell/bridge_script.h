// The script the shell injects into the page before any of the page's own.
#pragma once

namespace bw::shell {

extern const char kBridgeScript[];

}  // namespace bw::shell
