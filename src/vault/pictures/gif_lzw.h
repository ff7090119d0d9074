// The LZW code stream of one GIF image, turned into colour indices. A code
// table that has grown to 4,096 entries stays as it is until a clear code
// (the "deferred clear" that encoders may use), and decoding goes on with it.
#pragma once

#include <cstdint>
#include <span>

#include "vault/pictures/pixels.h"

namespace bw::picture {

class LzwDecoder {
 public:
  // What the code table takes from the allowance.
  static std::size_t table_bytes();

  // Fills `out`, whose storage the caller keeps, from a stream whose
  // smallest code size (1 to 8) is `min_code_size`.
  LzwDecoder(int min_code_size, std::span<std::uint8_t> out);

  // One data sub-block. False: the data is damaged (a code past the table,
  // or a bad minimum code size).
  bool feed(std::span<const std::uint8_t> block);
  // The end code was read or every index was written: later data is ignored.
  bool finished() const { return finished_; }
  bool filled() const { return pos_ == out_.size(); }

 private:
  struct Entry {
    std::uint16_t prefix;
    std::uint16_t length;
    std::uint8_t suffix;
    std::uint8_t first;
  };
  bool code(unsigned c);
  // The string of a code after the first since the clear, and its new entry.
  bool string(unsigned c);
  void reset();

  std::span<std::uint8_t> out_;
  std::size_t pos_ = 0;
  unsigned clear_ = 0;
  unsigned min_width_ = 0;
  unsigned width_ = 0;
  unsigned next_ = 0;  // the entry the next code adds
  int prev_ = -1;      // the code before, none after a clear
  std::uint32_t bits_ = 0;
  unsigned nbits_ = 0;
  bool finished_ = false;
  bool bad_ = false;
  WipingVector<Entry> table_;
};

}  // namespace bw::picture
