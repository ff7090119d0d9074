// The clock of the records: whole seconds since 1970.
#include "vault/clock.h"

namespace bw {

std::uint64_t secs_since_epoch(const std::timespec& ts) {
  return ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec);
}

std::uint64_t now_secs() {
  std::timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return secs_since_epoch(ts);
}

}  // namespace bw
