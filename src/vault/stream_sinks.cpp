// The three sinks of the stream reader.
#include "vault/stream_sinks.h"

#include "base/secret.h"
#include "vault/stream_io.h"

namespace bw {

// Any writer error becomes Error::io; a piece may stay buffered until finish.
Status file_sink_write(void* context, std::span<const std::uint8_t> piece) {
  if (static_cast<BufferedWriter*>(context)->write(piece)) return Error::io;
  return {};
}
// Pushes out the last buffered bytes, where the destructor's flush would drop the error.
Status file_sink_finish(void* context) {
  if (static_cast<BufferedWriter*>(context)->flush()) return Error::io;
  return {};
}
// Grows the buffer to hold the whole plaintext.
Status memory_sink_write(void* context, std::span<const std::uint8_t> piece) {
  auto* buf = static_cast<SecretBytes*>(context);
  buf->insert(buf->end(), piece.begin(), piece.end());
  return {};
}
Status memory_sink_finish(void*) { return {}; }
// Both ignore their arguments and succeed, so only the reader's own checks can fail.
Status discard_sink_write(void*, std::span<const std::uint8_t>) { return {}; }
Status discard_sink_finish(void*) { return {}; }

}  // namespace bw
