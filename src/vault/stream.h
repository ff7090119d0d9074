// The blob stream's writer and reader, and the two ways a blob is decrypted
// (into a file, into memory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/secret.h"
#include "base/unique_fd.h"
#include "vault/crypto.h"
#include "vault/error.h"
#include "vault/stream_io.h"
#include "vault/stream_layout.h"
#include "vault/stream_sinks.h"

namespace bw {

struct StreamResult {
  std::uint64_t length = 0;
  Digest digest{};
};

// The writer loop over any reader into an open, empty output file: header,
// segments, write-out, full flush. The file is closed (through `out`) on return.
// encrypt_stream and the hiding of a file both run it.
Result<StreamResult> write_stream(ByteReader& in, UniqueFd out, const Key32& key, std::string_view aad);

// Creates or truncates `path` and writes the stream of `plain` into it. Neither
// renames nor deletes: after a failure the caller removes the output.
Result<StreamResult> encrypt_stream(const std::filesystem::path& path, std::span<const std::uint8_t> plain,
                                    const Key32& key, std::string_view aad);

// Reads and authenticates a whole stream, handing its plaintext to the sink.
Result<Digest> decrypt_stream(const std::filesystem::path& path, Sink sink, const Key32& key, std::string_view aad);
// The same reader without the SHA-256 of the plaintext, for the callers that
// do not compare it (restoring, opening, pictures): the same checks, the same
// sentences, the same pieces to the sink.
Status decrypt_stream_unhashed(const std::filesystem::path& path, Sink sink, const Key32& key, std::string_view aad);

// The entry's blob decrypted into `dest` (created or truncated; not flushed to disk).
Status decrypt_blob_to_file(const std::filesystem::path& dest, const std::filesystem::path& vault_dir,
                            std::string_view id, const Key32& key);
// The entry's blob decrypted into wiping memory.
Result<SecretBytes> decrypt_blob_to_memory(const std::filesystem::path& vault_dir, std::string_view id,
                                           const Key32& key, std::uint64_t expected_size);

}  // namespace bw
