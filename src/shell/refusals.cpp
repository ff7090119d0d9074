// The shell's own refusal texts, worded for the page.
#include "shell/refusals.h"

namespace bw::shell {

std::string unknown_command_text(std::string_view name) {
  std::string s = "Command ";
  // A NUL would end the text on its way to the page: it is shown escaped.
  for (char c : name) {
    if (c == '\0') {
      s += "\\u0000";
    } else {
      s += c;
    }
  }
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

}  // namespace bw::shell
