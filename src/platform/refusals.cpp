/*
 * Builds the two refusal texts given back to a page call: one for a command nothing handles, one
 * for a command this window may not use.
 */
#include "platform/refusals.h"

namespace bw::platform {

std::string unknown_command_text(std::string_view name) {
  std::string s = "Command ";
  s += name;
  s += " not found";
  return s;
}

std::string not_allowed_text(std::string_view name, std::string_view window) {
  std::string s(name);
  s += " not allowed on window \"";
  s += window;
  s += "\"";
  return s;
}

}  // namespace bw::platform
