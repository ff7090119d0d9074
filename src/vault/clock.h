// The clock of the records: whole seconds since 1970.
#pragma once

#include <cstdint>
#include <ctime>

namespace bw {

// Whole seconds since 1970; 0 before 1970.
std::uint64_t now_secs();
std::uint64_t secs_since_epoch(const std::timespec& ts);

}  // namespace bw
