// Paths taken as the text they are: split into components, compared component
// by component, never resolved against links or the current directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

// "/" for the root; "." only when it leads a relative path; every other
// component as written. Repeated and trailing separators count for nothing.
std::vector<std::string_view> path_components(std::string_view path);

// True when the leading components of `path` are all the components of `dir`.
bool path_inside(std::string_view path, std::string_view dir);

// `path` without its last component ("" for a bare name); none for an empty
// path or the root alone.
std::optional<std::string> parent_of(std::string_view path);

}  // namespace bw
