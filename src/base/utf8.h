// The UTF-8 check for text that comes from outside.
#pragma once

#include <cstddef>
#include <string_view>

namespace bw {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

// The length of the well-formed sequence `s` starts with (1 for ASCII); 0
// when it starts with none, or is empty.
std::size_t utf8_sequence_length(std::string_view s);

}  // namespace bw
