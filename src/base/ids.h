// Random bytes, keys and identifiers from the system's random source.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/secret.h"

namespace bw {

// The system's random source; not expected to fail (aborts if it does).
void random_bytes(std::span<std::uint8_t> out);
// A random version-4 UUID as 32 lower-case hex digits.
std::string new_id();
Key32 random_key();

}  // namespace bw
