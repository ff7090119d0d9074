// The blob stream against a bare OpenSSL AES-256-GCM + SHA-256 pass over the same
// buffer, and derive_key against a bare libargon2 call with the creation costs.
//
//   build/bench/bench_engine [MiB]   (default 512; the stream file goes to /dev/shm)
#include <argon2.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "vault/crypto.h"
#include "vault/keys.h"
#include "vault/stream.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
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

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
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

  const std::uint8_t pass[] = "a vault key for the benchmark";
  std::uint8_t salt[16] = {1, 2, 3};
  double t_derive = best_of(3, [&] {
    if (!bw::derive_key(std::span(pass, sizeof pass - 1), salt, bw::kCreateMCost, bw::kCreateTCost, bw::kCreatePCost))
      std::abort();
  });
  auto bare = [&](std::uint32_t threads) {
    return best_of(3, [&] {
      std::uint8_t outk[32];
      argon2_context ctx{};
      ctx.out = outk;
      ctx.outlen = 32;
      ctx.pwd = const_cast<std::uint8_t*>(pass);
      ctx.pwdlen = sizeof pass - 1;
      ctx.salt = salt;
      ctx.saltlen = sizeof salt;
      ctx.t_cost = bw::kCreateTCost;
      ctx.m_cost = bw::kCreateMCost;
      ctx.lanes = bw::kCreatePCost;
      ctx.threads = threads;
      ctx.version = ARGON2_VERSION_13;
      if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) std::abort();
    });
  };
  double t_bare1 = bare(1), t_bare4 = bare(bw::kCreatePCost);
  std::printf("derive_key    %7.3f s   bare libargon2 (1 thread) %7.3f s   ratio %.2f   (4 threads: %.3f s)\n",
              t_derive, t_bare1, t_derive / t_bare1, t_bare4);
  return 0;
}
