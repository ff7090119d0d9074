// Overwriting the part of a thread's stack below the caller's frame: what the
// frames of functions that have returned left there (a key a library's hash
// wrote into a local block, a key schedule's spilled registers) stays until a
// later call happens to go as deep.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "base/secret.h"

namespace bw {
namespace {

// Room kept between the wipe and the stack's end: the frames of the wipe's own
// calls, and a signal handler that comes meanwhile.
constexpr std::uintptr_t kReserve = 16 * 1024;

struct StackBounds {
  std::uintptr_t low = 0;  // the lowest usable address (above the guard)
  bool known = false;
};

StackBounds this_stack() {
  thread_local StackBounds bounds = [] {
    StackBounds b;
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return b;
    void* addr = nullptr;
    std::size_t size = 0;
    if (::pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 2 * kReserve) {
      b.low = reinterpret_cast<std::uintptr_t>(addr);
      b.known = true;
    }
    ::pthread_attr_destroy(&attr);
    return b;
  }();
  return bounds;
}

// The start of the lowest page of [low, high) that was ever touched: a page
// that never held anything is not in memory.
std::uintptr_t deepest_touched(std::uintptr_t low, std::uintptr_t high) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  low = (low + page - 1) & ~(page - 1);
  high &= ~(page - 1);
  unsigned char resident[256];
  for (std::uintptr_t at = low; at < high;) {
    const std::uintptr_t pages = std::min<std::uintptr_t>((high - at) / page, sizeof resident);
    if (::mincore(reinterpret_cast<void*>(at), pages * page, resident) != 0) return low;  // unknown: all of it
    for (std::uintptr_t i = 0; i < pages; ++i)
      if (resident[i] & 1) return at + i * page;
    at += pages * page;
  }
  return high;
}

}  // namespace

// Not inlined, so that the block lies below the caller's frame; the block is
// probed page by page (stack clash protection) and zeroed through calls the
// compiler may not drop, whose own frames lie below it.
__attribute__((noinline)) void wipe_stack(std::size_t n) noexcept {
  auto* block = static_cast<unsigned char*>(__builtin_alloca(n));
  secure_wipe(block, n);
  asm volatile("" : : "r"(block) : "memory");
}

void wipe_used_stack() noexcept {
  unsigned char here;
  const auto top = reinterpret_cast<std::uintptr_t>(&here);
  const StackBounds bounds = this_stack();
  if (!bounds.known || top < bounds.low + 2 * kReserve) {
    wipe_stack(kReserve);
    return;
  }
  const std::uintptr_t floor = bounds.low + kReserve;
  const std::uintptr_t deepest = std::max(deepest_touched(bounds.low, top), floor);
  if (deepest < top) wipe_stack(top - deepest);
}

}  // namespace bw
