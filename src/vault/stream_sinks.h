// Where the stream reader hands the plaintext: a file, memory, or nowhere.
#pragma once

#include <cstdint>
#include <span>

#include "vault/error.h"

namespace bw {

// A context with its two operations; the reader calls write for every piece
// (also an empty one) and finish once after the last.
struct Sink {
  void* context;
  Status (*write)(void* context, std::span<const std::uint8_t> piece);
  Status (*finish)(void* context);
};

Status file_sink_write(void* context, std::span<const std::uint8_t> piece);  // context: BufferedWriter*
Status file_sink_finish(void* context);
Status memory_sink_write(void* context, std::span<const std::uint8_t> piece);  // context: SecretBytes*
Status memory_sink_finish(void* context);
Status discard_sink_write(void* context, std::span<const std::uint8_t> piece);
Status discard_sink_finish(void* context);

}  // namespace bw
