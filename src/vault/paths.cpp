// Paths split into components and compared as written.
#include "vault/paths.h"

namespace bw {

// Each "/"-separated piece is kept except empty ones, and "." is kept only while nothing precedes
// it: "/a//./b/" gives "/", "a", "b", and "./x" gives ".", "x", but "/./a" gives "/", "a".
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back("/");
    i = 1;
  }
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    bool leading = out.empty();
    if (!part.empty() && (part != "." || leading)) out.push_back(part);
    i = end + 1;
  }
  return out;
}

// Only text is compared: "/ab" is not inside "/a", a path is inside itself, and every path is
// inside one with no components, such as "".
bool path_inside(std::string_view path, std::string_view dir) {
  auto p = path_components(path);
  auto d = path_components(dir);
  if (d.size() > p.size()) return false;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (p[i] != d[i]) return false;
  return true;
}

std::optional<std::string> parent_of(std::string_view path) {
  auto c = path_components(path);
  if (c.empty() || (c.size() == 1 && c[0] == "/")) return std::nullopt;
  // Only the first component can be the root.
  const bool absolute = c[0] == "/";
  std::string out(absolute ? 1 : 0, '/');
  // Every component but the last is joined back: "/a/b" gives "/a", "/a" gives "/", "a/b/c" gives
  // "a/b" and "a" gives "".
  for (std::size_t i = absolute ? 1 : 0; i + 1 < c.size(); ++i) {
    // A separator goes in only once a name already follows the optional leading "/", so the root's
    // "/" is never doubled.
    if (out.size() > (absolute ? 1u : 0u)) out.push_back('/');
    out.append(c[i]);
  }
  return out;
}

}  // namespace bw
