// The blob-stream reader against damaged streams. The input chooses a plaintext
// size and a list of edits (cut, flip, insert) applied to a valid stream; the
// reader must give back the exact plaintext when nothing changed and otherwise
// one of its sentences, never more plaintext than was written.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "vault/stream.h"

namespace {

const std::filesystem::path& work_dir() {
  // Memory-backed when possible: the writer forces every stream to the disk.
  static const std::filesystem::path dir =
      (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                 : std::filesystem::temp_directory_path()) /
      ("bw-fuzz-" + std::to_string(::getpid()));
  return dir;
}

const std::filesystem::path& work_file() {
  static const std::filesystem::path p = [] {
    std::filesystem::create_directories(work_dir());
    // Gone when the run ends, so that runs leave nothing in memory-backed storage.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(work_dir(), ignored);
    });
    return work_dir() / "stream.bw";
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Any plaintext of up to three pieces, or one within 32 bytes of one, two
  // or three whole pieces, where the segment count and the last flag change.
  // (The fuzz build uses small pieces; see fuzz/CMakeLists.txt.)
  static const std::vector<std::uint8_t> pattern = [] {
    std::vector<std::uint8_t> p(3 * bw::kPieceSize + 32);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return p;
  }();
  std::size_t choice = std::size_t{data[0]} << 8 | data[1];
  std::size_t plain_size = (data[0] & 0x80) ? (1 + (data[0] & 3) % 3) * bw::kPieceSize + data[1] % 65 - 32
                                            : choice % (3 * bw::kPieceSize + 1);
  std::span<const std::uint8_t> plain(pattern.data(), plain_size);

  static const bw::Key32 key = [] {
    bw::Key32 k;
    for (std::size_t i = 0; i < k.size(); ++i) k.data()[i] = static_cast<std::uint8_t>(i);
    return k;
  }();
  const std::string_view aad = "00112233445566778899aabbccddeeff";
  if (!bw::encrypt_stream(work_file(), plain, key, aad)) std::abort();

  std::vector<std::uint8_t> file(std::filesystem::file_size(work_file()));
  {
    std::ifstream in(work_file(), std::ios::binary);
    in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  const std::vector<std::uint8_t> original = file;
  for (std::size_t i = 2; i + 4 <= size; i += 4) {
    std::size_t at = (std::size_t{data[i + 1]} << 16 | std::size_t{data[i + 2]} << 8 | data[i + 3]);
    switch (data[i] % 3) {
      case 0: file.resize(std::min(file.size(), at % (file.size() + 1))); break;
      case 1:
        if (!file.empty()) file[at % file.size()] ^= static_cast<std::uint8_t>(data[i] | 1);
        break;
      default: file.insert(file.begin() + static_cast<std::ptrdiff_t>(at % (file.size() + 1)), data[i]); break;
    }
  }
  {
    std::ofstream out(work_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  bw::SecretBytes got;
  auto digest = bw::decrypt_stream(work_file(), bw::Sink{&got, bw::memory_sink_write, bw::memory_sink_finish}, key, aad);
  if (file == original) {
    if (!digest || got.size() != plain.size() || !std::equal(got.begin(), got.end(), plain.begin())) std::abort();
  } else if (digest) {
    // A changed file can only open if the edits cancelled out into the same stream.
    std::abort();
  } else if (digest.error() != bw::Error::blob_corrupt) {
    std::abort();
  }
  if (got.size() > plain.size()) std::abort();
  return 0;
}
