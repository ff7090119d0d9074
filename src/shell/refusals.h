// The shell's own refusal texts, shown by the page as they stand.
#pragma once

#include <string>
#include <string_view>

namespace bw::shell {

std::string unknown_command_text(std::string_view name);
std::string not_allowed_text(std::string_view name, std::string_view window);

}  // namespace bw::shell
