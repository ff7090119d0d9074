// GIF's variable-width LZW: codes packed from the least significant bit,
// starting one bit wider than the smallest code size and growing to 12 bits.
#include "vault/pictures/gif_lzw.h"

#include <algorithm>

namespace bw::picture {

namespace {
constexpr unsigned kMaxCodes = 4096;
constexpr unsigned kMaxWidth = 12;
}  // namespace

std::size_t LzwDecoder::table_bytes() { return kMaxCodes * sizeof(Entry); }

LzwDecoder::LzwDecoder(int min_code_size, std::span<std::uint8_t> out) : out_(out) {
  if (min_code_size < 1 || min_code_size > 8) {
    bad_ = true;
    return;
  }
  clear_ = 1u << min_code_size;
  min_width_ = unsigned(min_code_size) + 1;
  table_.resize(kMaxCodes);
  for (unsigned c = 0; c < clear_; ++c) table_[c] = {0, 1, std::uint8_t(c), std::uint8_t(c)};
  reset();
  finished_ = out_.empty();
}

void LzwDecoder::reset() {
  width_ = min_width_;
  next_ = clear_ + 2;
  prev_ = -1;
}

bool LzwDecoder::feed(std::span<const std::uint8_t> block) {
  if (bad_) return false;
  for (const std::uint8_t byte : block) {
    if (finished_) return true;
    bits_ |= std::uint32_t{byte} << nbits_;
    nbits_ += 8;
    while (nbits_ >= width_ && !finished_) {
      const unsigned c = bits_ & ((1u << width_) - 1);
      bits_ >>= width_;
      nbits_ -= width_;
      if (!code(c)) {
        bad_ = true;
        return false;
      }
    }
  }
  return true;
}

bool LzwDecoder::code(unsigned c) {
  if (c == clear_) {
    reset();
    return true;
  }
  if (c == clear_ + 1) {
    finished_ = true;
    return true;
  }
  if (prev_ < 0) {
    // After a clear, a single index.
    if (c > clear_) return false;
    out_[pos_++] = std::uint8_t(c);
  } else if (!string(c)) {
    return false;
  }
  prev_ = int(c);
  // One bit more once the codes in use need it (with a smallest code size of
  // 1 that is already after the first index).
  if (next_ >= 1u << width_ && width_ < kMaxWidth) ++width_;
  finished_ = filled();
  return true;
}

bool LzwDecoder::string(unsigned c) {
  // c is in the table, or the entry about to be added (its string is the
  // previous one and that string's first index); anything past is damage.
  const bool known = c < next_;
  if (!known && (c != next_ || next_ >= kMaxCodes)) return false;
  const Entry& before = table_[unsigned(prev_)];
  const unsigned string_code = known ? c : unsigned(prev_);
  const std::uint8_t first = table_[string_code].first;
  // The string is written from its last index back; what would fall past
  // the picture is dropped.
  std::size_t end = pos_ + table_[string_code].length;
  if (!known && end < out_.size()) out_[end] = first;
  std::size_t at = end;
  for (unsigned k = string_code;; k = table_[k].prefix) {
    --at;
    if (at < out_.size()) out_[at] = table_[k].suffix;
    if (table_[k].length == 1) break;
  }
  pos_ = std::min(end + (known ? 0 : 1), out_.size());
  if (next_ < kMaxCodes) table_[next_++] = {std::uint16_t(prev_), std::uint16_t(before.length + 1), first, before.first};
  return true;
}

}  // namespace bw::picture
