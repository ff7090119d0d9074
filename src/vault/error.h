// The engine's whole failure vocabulary: one value per fixed sentence.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace bw {

// The order is that of the page's `errors` dictionary section.
enum class Error : std::uint8_t {
  browser,
  io,
  locked,
  exists,
  min_key,
  create_fail,
  corrupt,
  no_vault,
  wrong_key,
  not_found,
  win_folder,
  cant_protect,
  already,
  target_gone,
  cant_read,
  validate,
  cant_remove,
  no_program,
  bad_dest,
  cant_save,
  folder_exists,
  folder_not_found,
  folder_not_empty,
  move_into_self,
  index_corrupt,
  save_fail,
  name_empty,
  name_long,
  derive_fail,
  protect_fail,
  too_big,
  write_fail,
  blob_corrupt,
  blob_missing,
  bad_name,
};

inline constexpr std::size_t kErrorCount = 35;

// The sentence the page receives, UTF-8, byte for byte.
std::string_view error_text(Error e);
// The name of the sentence's entry in the page's `errors` dictionary.
std::string_view error_key(Error e);

// A result or one error; the error carries nothing but its value.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, e) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  Error error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(e) {}

  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  Error error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace bw
