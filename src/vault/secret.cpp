/*
 * Zeroes secret memory with OPENSSL_cleanse, skipping null or empty blocks, and hands each
 * released block to an optional observer kept in an atomic pointer.
 */
#include "vault/secret.h"

#include <openssl/crypto.h>

#include <atomic>

namespace bw {
namespace {
std::atomic<ReleaseObserver> g_observer{nullptr};
}

void secure_wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

void set_release_observer(ReleaseObserver observer) noexcept { g_observer.store(observer); }

void notify_release(const void* p, std::size_t n) noexcept {
  if (ReleaseObserver o = g_observer.load(std::memory_order_relaxed)) o(p, n);
}

void wipe(SecretBytes& b) noexcept {
  secure_wipe(b.data(), b.capacity());
  b.clear();
  // Swapping in an empty buffer frees the block, which the allocator zeroes again.
  SecretBytes().swap(b);
}

void SecretString::wipe() noexcept {
  secure_wipe(buf_.data(), buf_.capacity());
  buf_.clear();
  decltype(buf_)().swap(buf_);
}

}  // namespace bw
