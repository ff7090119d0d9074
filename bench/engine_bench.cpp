// The engine against the bare libraries doing the same work, and a vault with a
// large index against the floors its rows are measured from.
//
//   build/bench/bench_engine [MiB] [entries] [rounds]   (default 512, 100000, 5)
//   build/bench/bench_engine --make-vault DIR ENTRIES     (for bridge_bench.py)
//   build/bench/bench_engine --list DIR                   (for bridge_bench.py)
//
// Stream: the blob stream against a bare OpenSSL AES-256-GCM + SHA-256 pass over
// the same buffer (the stream file goes to /dev/shm). Index: save_index, the
// list_files command (listing and its JSON), hiding a 1 KiB file, renaming a
// folder and unlock_vault of a vault with `entries` files. The save is measured
// against writing and flushing the same number of bytes; hiding and renaming by
// what they take beyond a save of the same index (a rename's own work on the
// index, a hide's also its blob); unlock against a bare libargon2 call with the
// vault's costs on one thread. The vault lives under BW_BENCH_DIR (else TMPDIR,
// else /tmp), so that the flush is a real disk's. The index rows run
// interleaved, `rounds` times, and print medians.
#include <argon2.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main/commands.h"
#include "base/base64.h"
#include "base/ids.h"
#include "vault/crypto.h"
#include "vault/durable.h"
#include "vault/folders.h"
#include "vault/hide.h"
#include "vault/keys.h"
#include "vault/stream.h"
#include "vault/vault.h"
#include "vault/vault_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBenchKey = "a vault key for the benchmark";

template <class F>
double seconds(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e100;
  for (int i = 0; i < runs; ++i) best = std::min(best, seconds(f));
  return best;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What the stream does at the least: seal 1 MiB pieces with GCM and hash them.
void bare_gcm_sha(const bw::Key32& key, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                  bool encrypt) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  EVP_CipherInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nullptr, encrypt);
  std::uint8_t iv[12] = {};
  std::uint8_t tag[16] = {};
  for (std::size_t off = 0; off < in.size(); off += bw::kPieceSize) {
    std::size_t n = std::min(bw::kPieceSize, in.size() - off);
    int len = 0;
    iv[10] = static_cast<std::uint8_t>(off >> 20);
    EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, iv, encrypt);
    EVP_CipherUpdate(c, out.data() + off, &len, in.data() + off, static_cast<int>(n));
    if (!encrypt) EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag);
    EVP_CipherFinal_ex(c, out.data() + off + n, &len);
    if (encrypt) EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_DigestUpdate(md, (encrypt ? in.data() : out.data()) + off, n);
  }
  unsigned dn = 0;
  std::uint8_t d[32];
  EVP_DigestFinal_ex(md, d, &dn);
  EVP_MD_CTX_free(md);
  EVP_CIPHER_CTX_free(c);
}

// libargon2 itself, all lanes on `threads` threads.
void bare_argon2(std::span<const std::uint8_t> pass, std::span<std::uint8_t> salt, std::uint32_t m_cost,
                 std::uint32_t t_cost, std::uint32_t lanes, std::uint32_t threads) {
  std::uint8_t outk[32];
  argon2_context ctx{};
  ctx.out = outk;
  ctx.outlen = 32;
  ctx.pwd = const_cast<std::uint8_t*>(pass.data());
  ctx.pwdlen = static_cast<std::uint32_t>(pass.size());
  ctx.salt = salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = t_cost;
  ctx.m_cost = m_cost;
  ctx.lanes = lanes;
  ctx.threads = threads;
  ctx.version = ARGON2_VERSION_13;
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) std::abort();
}

void stream_rows(std::size_t mib) {
  const std::size_t size = mib << 20;
  std::vector<std::uint8_t> plain(size), out(size + 16);
  bw::random_bytes(plain);
  bw::Key32 key = bw::random_key();
  const std::string id = bw::new_id();

  std::filesystem::path dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  dir /= "bw-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir / "files");
  const auto path = bw::blob_path(dir, id);

  double t_write = best_of(3, [&] {
    if (!bw::encrypt_stream(path, plain, key, id)) std::abort();
  });
  double t_read = best_of(3, [&] {
    if (!bw::decrypt_stream(path, bw::Sink{nullptr, bw::discard_sink_write, bw::discard_sink_finish}, key, id))
      std::abort();
  });
  double t_bare_enc = best_of(3, [&] { bare_gcm_sha(key, plain, out, true); });
  double t_bare_dec = best_of(3, [&] { bare_gcm_sha(key, plain, out, false); });
  std::filesystem::remove_all(dir);

  auto gbs = [&](double t) { return static_cast<double>(size) / t / 1e9; };
  std::printf("stream write  %7.3f s  %5.2f GB/s   bare GCM+SHA-256 %7.3f s  %5.2f GB/s   ratio %.2f\n", t_write,
              gbs(t_write), t_bare_enc, gbs(t_bare_enc), t_write / t_bare_enc);
  std::printf("stream read   %7.3f s  %5.2f GB/s   bare GCM+SHA-256 %7.3f s  %5.2f GB/s   ratio %.2f\n", t_read,
              gbs(t_read), t_bare_dec, gbs(t_bare_dec), t_read / t_bare_dec);
}

// Names as people's files have them: camera names, documents with accents,
// now and then a quote or a control character that the JSON must escape.
std::string file_name(std::size_t i) {
  static const char* const kStems[] = {"IMG_2024%04zu_%06zu.jpg", "Relatório de férias %zu (%zu).pdf",
                                       "scan-%zu-%zu.png", "Notas \"%zu\"\t%zu.txt", "家族写真 %zu_%zu.heic",
                                       "Screenshot %zu at %zu.png"};
  char buf[96];
  std::snprintf(buf, sizeof buf, kStems[i % 6], i % 1231, i);
  return buf;
}

void fill_index(bw::Index& index, std::size_t entries) {
  for (std::size_t i = 0; i < 200; ++i) {
    std::optional<std::string> parent;
    if (i >= 20) parent = index.folders[i % 20].id;
    index.folders.push_back(bw::Folder{bw::new_id(), "Pasta " + std::to_string(i), parent, 1700000000 + i});
  }
  index.entries.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    bw::Entry& e = index.entries.emplace_back();
    e.id = bw::new_id();
    e.name.assign(file_name(i));
    e.size = 1000 + i * 7919 % 50000000;
    bw::Key32 k = bw::random_key();
    e.key = bw::encode_b64_secret(k.span());
    e.added = 1700000000 + i;
    e.modified = 1600000000 + i * 13;
    if (i % 5 != 0) e.folder = index.folders[i % index.folders.size()].id;
  }
}

// Writing and flushing the same number of bytes, as the atomic write does.
void bare_write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  bw::UniqueFd fd = bw::open_fd(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd || bw::write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) std::abort();
}

void index_rows(std::size_t entries, int rounds) {
  const char* base = std::getenv("BW_BENCH_DIR");
  if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  const std::filesystem::path dir = std::filesystem::path(base) / ("bw-bench-index-" + std::to_string(::getpid()));
  const std::string pass(kBenchKey);

  bw::AppState state;
  state.vault.vault_dir = dir / "vault";
  state.vault.temp_dir = dir / "tmp";
  if (!bw::init_vault(state.vault, bw::SecretString(pass))) std::abort();
  fill_index(state.vault.unlocked_vault->current_index, entries);
  if (!bw::save_index(state.vault)) std::abort();
  const auto index_size = std::filesystem::file_size(state.vault.vault_dir / bw::kIndexFile);
  std::vector<std::uint8_t> same_size(index_size);
  bw::random_bytes(same_size);

  auto header = bw::parse_vault_header(
      [&] {
        std::string text;
        auto bytes = std::filesystem::file_size(state.vault.vault_dir / bw::kHeaderFile);
        text.resize(bytes);
        std::FILE* f = std::fopen((state.vault.vault_dir / bw::kHeaderFile).c_str(), "rb");
        if (f == nullptr || std::fread(text.data(), 1, bytes, f) != bytes) std::abort();
        std::fclose(f);
        return text;
      }());
  auto salt = bw::decode_b64(header->salt);
  const auto* pass_bytes = reinterpret_cast<const std::uint8_t*>(pass.data());

  const bw::Command* list = bw::find_command("list_files");
  std::vector<double> save, floor, listing, warm_save, hide, rename, unlock, argon;
  std::size_t answer_size = 0;
  const std::filesystem::path small = dir / "small.txt";
  const std::string folder = state.vault.unlocked_vault->current_index.folders.front().id;
  const std::vector<std::uint8_t> small_bytes(1024, 'x');
  for (int r = 0; r < rounds; ++r) {
    save.push_back(seconds([&] {
      if (!bw::save_index(state.vault)) std::abort();
    }));
    // The changes run after a save that has the index in the caches as well.
    warm_save.push_back(seconds([&] {
      if (!bw::save_index(state.vault)) std::abort();
    }));
    rename.push_back(seconds([&] {
      if (!bw::set_folder_name(state.vault, folder, "Pasta " + std::to_string(r % 2 == 0 ? 1000 : 0))) std::abort();
    }));
    bare_write(small, small_bytes);
    hide.push_back(seconds([&] {
      if (!bw::protect_file(state.vault, small.string(), folder)) std::abort();
    }));
    floor.push_back(seconds([&] { bare_write(dir / "same-size.bin", same_size); }));
    listing.push_back(seconds([&] {
      bw::ArgReader args("list_files", "{}");
      bw::Answer a = list->run(&state, args);
      if (!a.ok) std::abort();
      answer_size = a.text.size();
    }));
    bw::lock_vault(state.vault);  // unlocking starts from a locked vault
    unlock.push_back(seconds([&] {
      if (!bw::unlock_vault(state.vault, bw::SecretString(pass))) std::abort();
    }));
    argon.push_back(seconds([&] {
      bare_argon2(std::span(pass_bytes, pass.size()), *salt, header->m_cost, header->t_cost, header->p_cost, 1);
    }));
  }
  if (state.vault.unlocked_vault->current_index.entries.size() != entries + static_cast<std::size_t>(rounds))
    std::abort();
  std::filesystem::remove_all(dir);

  auto ms = [](const std::vector<double>& v) { return median(v) * 1e3; };
  // Each round's own difference, against the save timed just before the changes.
  auto beyond_save = [&](const std::vector<double>& v) {
    std::vector<double> d;
    for (std::size_t i = 0; i < v.size(); ++i) d.push_back(v[i] - warm_save[i]);
    return median(d) * 1e3;
  };
  std::printf("index of %zu entries: %.1f MB stored, listing answer %.1f MB; medians of %d interleaved rounds\n",
              entries, static_cast<double>(index_size) / 1e6, static_cast<double>(answer_size) / 1e6, rounds);
  std::printf("save_index    %7.1f ms   write+fsync of as many bytes %7.1f ms   ratio %.2f   (goal <= 100 ms)\n",
              ms(save), ms(floor), median(save) / median(floor));
  std::printf("list_files    %7.1f ms   (goal <= 50 ms)\n", ms(listing));
  std::printf("hide_file     %7.1f ms   beyond a save %7.1f ms   (1 KiB file)\n", ms(hide), beyond_save(hide));
  std::printf("rename_folder %7.1f ms   beyond a save %7.1f ms\n", ms(rename), beyond_save(rename));
  std::printf("unlock_vault  %7.1f ms   bare libargon2 (1 thread) %7.1f ms   ratio %.2f   (goal <= 1.20)\n",
              ms(unlock), ms(argon), median(unlock) / median(argon));
}

// For the bridge benchmark: a vault of `entries` files under `vault_dir`.
int make_vault(const char* vault_dir, std::size_t entries) {
  bw::Vault vault;
  vault.vault_dir = vault_dir;
  vault.temp_dir = std::filesystem::path(vault_dir) / "tmp";
  if (!bw::init_vault(vault, bw::SecretString(kBenchKey))) return 1;
  fill_index(vault.unlocked_vault->current_index, entries);
  return bw::save_index(vault) ? 0 : 1;
}

// For the bridge benchmark: the list_files command on that vault, the median
// of three calls in milliseconds.
int time_listing(const char* vault_dir) {
  bw::AppState state;
  state.vault.vault_dir = vault_dir;
  state.vault.temp_dir = std::filesystem::path(vault_dir) / "tmp";
  if (!bw::unlock_vault(state.vault, bw::SecretString(kBenchKey))) return 1;
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) times.push_back(seconds([&] {
    bw::ArgReader args("list_files", "{}");
    if (!bw::find_command("list_files")->run(&state, args).ok) std::abort();
  }));
  std::printf("%.3f\n", median(times) * 1e3);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--make-vault") return make_vault(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (argc == 3 && std::string_view(argv[1]) == "--list") return time_listing(argv[2]);
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const std::size_t entries = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (mib > 0) stream_rows(mib);
  if (entries > 0) index_rows(entries, std::max(rounds, 1));
  return 0;
}
