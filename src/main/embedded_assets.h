// The built page and the window icon, carried inside the executable
// (embedded_assets.cpp is generated at build time).
#pragma once

#include <cstdint>
#include <span>

#include "shell/shell.h"

namespace bw {

std::span<const shell::Asset> embedded_assets();
std::span<const std::uint8_t> window_icon_png();

}  // namespace bw
