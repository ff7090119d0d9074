// Storage for secrets: keys, pass phrases, plaintext and decrypted pictures.
// Everything here is overwritten with zeros over its whole capacity before the
// memory goes back to the allocator, on every path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <vector>

namespace bw {

// Zero writes that the compiler may not drop.
void secure_wipe(void* p, std::size_t n) noexcept;

// Tests watch released secret storage through this hook: it is called with the
// block just after it has been zeroed and before it is freed.
using ReleaseObserver = void (*)(const void* p, std::size_t n);
void set_release_observer(ReleaseObserver observer) noexcept;
void notify_release(const void* p, std::size_t n) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    notify_release(p, n * sizeof(T));
    ::operator delete(p);
  }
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

  friend bool operator==(const SecretString& a, const SecretString& b) { return a.view() == b.view(); }
  friend bool operator==(const SecretString& a, std::string_view b) { return a.view() == b; }

 private:
  std::vector<char, WipingAllocator<char>> buf_;
};

// A fixed 32-byte key that zeroes itself.
class Key32 {
 public:
  static constexpr std::size_t kSize = 32;
  Key32() noexcept { bytes_.fill(0); }
  Key32(const Key32&) = default;
  Key32& operator=(const Key32&) = default;
  ~Key32() { wipe(); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return kSize; }
  std::span<const std::uint8_t, kSize> span() const noexcept { return std::span<const std::uint8_t, kSize>(bytes_); }
  void wipe() noexcept { secure_wipe(bytes_.data(), bytes_.size()); }

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

}  // namespace bw
