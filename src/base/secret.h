// Storage for secrets (keys, pass phrases, plaintext, decrypted pictures), overwritten with zeros over its
// whole capacity before the memory goes back to the allocator, on every path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <vector>

namespace bw {

// Zero writes that the compiler may not drop.
void secure_wipe(void* p, std::size_t n) noexcept;

// Zeroes `n` bytes of this thread's stack just below the caller's frame: what
// the frames of functions that have returned (ours or a library's) left there.
void wipe_stack(std::size_t n) noexcept;
// The same down to the deepest page of this thread's stack that was ever used.
void wipe_used_stack() noexcept;

// Equal texts, compared in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) noexcept;

// Tests watch released secret storage through this hook: it is called with the
// block just after it has been zeroed and before it is freed.
using ReleaseObserver = void (*)(const void* p, std::size_t n);
void set_release_observer(ReleaseObserver observer) noexcept;
void notify_release(const void* p, std::size_t n) noexcept;

// Storage for secrets, kept out of core dumps: blocks beyond 64 KiB get pages
// of their own, smaller ones come from page-aligned chunks of such memory.
// Under AddressSanitizer a block that is not in use may not be touched.
// secret_release zeroes the block, tells the release observer and gives it
// back; `n` is the size it was allocated with.
void* secret_allocate(std::size_t n);
void secret_release(void* p, std::size_t n) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(secret_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { secret_release(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// A byte buffer whose storage is zeroed over its capacity when released or
// when it grows into a new block.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Zeroes the contents, empties the buffer and gives its storage back (zeroed).
void wipe(SecretBytes& b) noexcept;

// A text kept in wiping storage. It has no small-string buffer inside the
// object, so every byte of it lives in storage that the allocator zeroes.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view s) { assign(s); }
  SecretString(const SecretString&) = default;
  SecretString& operator=(const SecretString&) = default;
  SecretString(SecretString&& o) noexcept = default;
  SecretString& operator=(SecretString&& o) noexcept = default;
  ~SecretString() { wipe(); }

  void assign(std::string_view s) {
    wipe();
    buf_.assign(s.begin(), s.end());
  }
  void append(std::string_view s) { buf_.insert(buf_.end(), s.begin(), s.end()); }
  void push_back(char c) { buf_.push_back(c); }
  void reserve(std::size_t n) { buf_.reserve(n); }
  void resize(std::size_t n) { buf_.resize(n); }

  std::string_view view() const noexcept { return {buf_.data(), buf_.size()}; }
  const char* data() const noexcept { return buf_.data(); }
  char* data() noexcept { return buf_.data(); }
  std::size_t size() const noexcept { return buf_.size(); }
  std::size_t capacity() const noexcept { return buf_.capacity(); }
  bool empty() const noexcept { return buf_.empty(); }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(buf_.data()), buf_.size()};
  }

  // Zeroes the whole storage and releases it.
  void wipe() noexcept;

  // Constant time over the contents (the lengths are not hidden).
  friend bool operator==(const SecretString& a, const SecretString& b) { return same_secret(a.view(), b.view()); }
  friend bool operator==(const SecretString& a, std::string_view b) { return same_secret(a.view(), b); }

 private:
  std::vector<char, WipingAllocator<char>> buf_;
};

// A fixed 32-byte key that zeroes itself. Its bytes live in pages locked in
// memory where the system allows it (never swapped) and left out of core dumps.
class Key32 {
 public:
  static constexpr std::size_t kSize = 32;
  Key32();
  Key32(const Key32& o) : Key32() { std::copy(o.bytes_, o.bytes_ + kSize, bytes_); }
  Key32& operator=(const Key32& o) {
    std::copy(o.bytes_, o.bytes_ + kSize, bytes_);
    return *this;
  }
  ~Key32();

  std::uint8_t* data() noexcept { return bytes_; }
  const std::uint8_t* data() const noexcept { return bytes_; }
  static constexpr std::size_t size() noexcept { return kSize; }
  std::span<const std::uint8_t, kSize> span() const noexcept { return std::span<const std::uint8_t, kSize>(bytes_, kSize); }
  void wipe() noexcept { secure_wipe(bytes_, kSize); }

 private:
  std::uint8_t* bytes_;
};

}  // namespace bw
