// The wiping allocator: pools of pages kept out of core dumps, locked pages for keys, the wipe.
#include "base/secret.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define BW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BW_ASAN 1
#endif
#endif
#if defined(BW_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace bw {
namespace {

// Under AddressSanitizer the pools mark what is not handed out (free blocks,
// chunks not yet cut, the slack of a block beyond the size asked for) as
// unaddressable, so that a use after release or an overrun is reported as it
// would be on the ordinary heap.
#if defined(BW_ASAN)
void mark_free(void* p, std::size_t n) noexcept { ASAN_POISON_MEMORY_REGION(p, n); }
void mark_in_use(void* p, std::size_t n) noexcept { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
void mark_free(void*, std::size_t) noexcept {}
void mark_in_use(void*, std::size_t) noexcept {}
#endif

std::atomic<ReleaseObserver> g_observer{nullptr};

std::size_t page_size() {
  static const std::size_t size = [] {
    long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
  }();
  return size;
}

std::size_t round_to_pages(std::size_t n) { return (n + page_size() - 1) / page_size() * page_size(); }

// Fresh zeroed pages that a core dump leaves out; locked in memory too when
// asked and the limit allows (a refusal is no error: they are then only
// kept out of dumps).
void* map_secret_pages(std::size_t bytes, bool lock) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  (void)::madvise(p, bytes, MADV_DONTDUMP);
  if (lock) (void)::mlock(p, bytes);
  return p;
}

// Blocks of up to 64 KiB, in power-of-two size classes from 16 bytes, cut
// from chunks of secret pages. Small secrets are many (a name and a key text
// per hidden file), so pages of their own would cost far too much, and
// mid-sized ones (thumbnails' data URLs) would each take a mapping of the
// process's limited number. A chunk is never given back: the pool keeps the
// largest amount ever in use.
class SmallPool {
 public:
  static constexpr std::size_t kMinBlock = 16;
  static constexpr std::size_t kMaxBlock = 64 * 1024;

  SmallPool(std::size_t chunk, bool lock) : chunk_(chunk), lock_(lock) {}

  void* take(std::size_t n) {
    const unsigned c = class_of(n);
    const std::size_t size = kMinBlock << c;
    std::lock_guard<std::mutex> hold(mutex_);
    void* p;
    if (!free_[c].empty()) {
      p = free_[c].back();
      free_[c].pop_back();
    } else {
      if (static_cast<std::size_t>(end_ - next_) < size) {
        next_ = static_cast<char*>(map_secret_pages(chunk_, lock_));
        end_ = next_ + chunk_;
        mark_free(next_, chunk_);
      }
      p = next_;
      next_ += size;
    }
    mark_in_use(p, n);
    return p;
  }

  // The block is already zeroed, and stays so while it is free.
  void give_back(void* p, std::size_t n) noexcept {
    const unsigned c = class_of(n);
    mark_free(p, kMinBlock << c);
    std::lock_guard<std::mutex> hold(mutex_);
    try {
      free_[c].push_back(p);
    } catch (...) {
      // Without room to note it the block is not used again: zeros, lost.
    }
  }

 private:
  static unsigned class_of(std::size_t n) {
    return static_cast<unsigned>(std::countr_zero(std::bit_ceil(std::max(n, kMinBlock)) / kMinBlock));
  }
  static constexpr unsigned kClasses = 13;
  static_assert((kMinBlock << (kClasses - 1)) == kMaxBlock);

  const std::size_t chunk_;
  const bool lock_;
  std::mutex mutex_;
  // Kept apart from the blocks, so that a free block holds nothing but zeros.
  std::vector<void*> free_[kClasses];
  char* next_ = nullptr;
  char* end_ = nullptr;
};

// Blocks beyond the small pool: mappings of their own. A few freed ones are
// kept (zeroed) for the next request of the same size, since a fresh mapping
// costs a page fault per page and a slow unmapping, and the growth of one
// buffer (an index save's text) asks for the same sizes every time.
class LargeBlocks {
 public:
  static constexpr std::size_t kKeep = 64u << 20;

  // `n` bytes of a block of `bytes` (whole pages) are handed out.
  void* take(std::size_t n, std::size_t bytes) {
    void* p = nullptr;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->second != bytes) continue;
        p = it->first;
        kept_.erase(it);
        kept_bytes_ -= bytes;
        break;
      }
    }
    if (p == nullptr) p = map_secret_pages(bytes, false);
    mark_free(p, bytes);
    mark_in_use(p, n);
    return p;
  }

  void give_back(void* p, std::size_t bytes) noexcept {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (kept_bytes_ + bytes <= kKeep && kept_.size() < 64) {
        try {
          kept_.emplace_back(p, bytes);
          kept_bytes_ += bytes;
          mark_free(p, bytes);
          return;
        } catch (...) {
        }
      }
    }
    // The addresses may come back with a later mapping of anything.
    mark_in_use(p, bytes);
    (void)::munmap(p, bytes);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<void*, std::size_t>> kept_;
  std::size_t kept_bytes_ = 0;
};

// The pools live as long as the process: secrets in static objects may be
// released during exit, after every destructor of this file would have run.
SmallPool& small_pool() {
  static SmallPool* pool = new SmallPool(1024 * 1024, false);
  return *pool;
}
LargeBlocks& large_blocks() {
  static LargeBlocks* blocks = new LargeBlocks;
  return *blocks;
}
SmallPool& key_pool() {
  static SmallPool* pool = new SmallPool(page_size(), true);
  return *pool;
}

}  // namespace

void secure_wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

bool same_secret(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

void set_release_observer(ReleaseObserver observer) noexcept { g_observer.store(observer); }

void notify_release(const void* p, std::size_t n) noexcept {
  if (ReleaseObserver o = g_observer.load(std::memory_order_relaxed)) o(p, n);
}

void* secret_allocate(std::size_t n) {
  if (n == 0) n = 1;
  if (n <= SmallPool::kMaxBlock) return small_pool().take(n);
  return large_blocks().take(n, round_to_pages(n));
}

void secret_release(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  if (n == 0) n = 1;
  secure_wipe(p, n);
  notify_release(p, n);
  if (n <= SmallPool::kMaxBlock) {
    small_pool().give_back(p, n);
  } else {
    large_blocks().give_back(p, round_to_pages(n));
  }
}

Key32::Key32() : bytes_(static_cast<std::uint8_t*>(key_pool().take(kSize))) { std::fill_n(bytes_, kSize, 0); }

Key32::~Key32() {
  wipe();
  notify_release(bytes_, kSize);
  key_pool().give_back(bytes_, kSize);
}

void wipe(SecretBytes& b) noexcept {
  secure_wipe(b.data(), b.capacity());
  b.clear();
  SecretBytes().swap(b);
}

void SecretString::wipe() noexcept {
  secure_wipe(buf_.data(), buf_.capacity());
  buf_.clear();
  decltype(buf_)().swap(buf_);
}

}  // namespace bw
