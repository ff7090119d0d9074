/*
 * Tests the key code against known answers and its refusals. derive_key turns a secret and salt
 * into 32 bytes under bounded cost parameters. gcm_seal and gcm_open encrypt and authenticate. The
 * base64 decoder is strict, and decode_file_key accepts only 32 bytes. The master key is wrapped
 * and unwrapped under a derived key, and the vault header is written pretty and read strictly. Two
 * error kinds are kept apart: damage found by authentication is Error::wrong_key, while malformed
 * but authentic data is Error::corrupt or Error::index_corrupt.
 */
#include "vault/keys.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "base/base64.h"
#include "base/ids.h"
#include "vault/crypto.h"

namespace bw {
namespace {

using test::from_hex;
using test::to_hex;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(KnownAnswers, Argon2idVersion13) {
  // The reference test vector: "password", "somesalt", t=2, m=64 MiB, p=1.
  auto k = derive_key(bytes_of("password"), bytes_of("somesalt"), 65536, 2, 1);
  ASSERT_TRUE(k);
  EXPECT_EQ(to_hex(k->data(), 32), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

TEST(KnownAnswers, Aes256GcmAndBase64) {
  // The 256-bit test case of the GCM paper (test case 16).
  Key32 key;
  auto kb = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  std::copy(kb.begin(), kb.end(), key.data());
  auto iv = from_hex("cafebabefacedbaddecaf888");
  auto pt = from_hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
      "57ba637b39");
  auto aad = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  std::string aad_text(aad.begin(), aad.end());
  // The output holds the ciphertext followed by the 16-byte tag, hence pt.size() + 16.
  std::vector<std::uint8_t> out(pt.size() + 16);
  ASSERT_TRUE(gcm_seal(key, std::span<const std::uint8_t, 12>(iv.data(), 12), aad_text, pt, out.data()));
  EXPECT_EQ(to_hex(out.data(), out.size()),
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba"
            "7a0abcc9f662"
            "76fc6ece0f4e1768cddf8853bb2d551b");
  std::vector<std::uint8_t> back(pt.size());
  ASSERT_TRUE(gcm_open(key, std::span<const std::uint8_t, 12>(iv.data(), 12), aad_text, out, back.data()));
  EXPECT_EQ(back, pt);
  // Flipping one ciphertext bit makes the tag check in gcm_open fail.
  out[3] ^= 1;
  EXPECT_FALSE(gcm_open(key, std::span<const std::uint8_t, 12>(iv.data(), 12), aad_text, out, back.data()));

  // RFC 4648 section 10.
  const std::pair<const char*, const char*> b64[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                                                     {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                     {"foobar", "Zm9vYmFy"}};
  for (auto [plain, coded] : b64) {
    EXPECT_EQ(encode_b64(bytes_of(plain)), coded);
    auto d = decode_b64(coded);
    ASSERT_TRUE(d) << coded;
    EXPECT_EQ(std::string(d->begin(), d->end()), plain);
  }
}

TEST(Base64, StrictDecodingRefusals) {
  // Refused are: missing or partial padding, any white space or line break, padding inside the
  // text or data after it, and a bad character. So is a final character with leftover bits set: in
  // "Zh==", 'h' is 33, binary 100001, and its low four bits are not zero.
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Zg==\n", "Zg ==", " Zg==", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==",
                          "Zm=v", "Zm9v\r\n", "Zm9*"}) {
    EXPECT_FALSE(decode_b64(bad)) << bad;
  }
  std::string key43(43, 'A');
  // Malformed base64 is Error::corrupt. Valid base64 of the wrong length, tested below, is
  // Error::index_corrupt.
  EXPECT_EQ(decode_file_key(key43).error(), Error::corrupt);  // padding left off
}

TEST(FileKey, DecodesOnlyThirtyTwoBytes) {
  auto key = random_key();
  SecretString text = encode_b64_secret(key.span());
  // 32 bytes fill 11 groups of four characters, 44 in all, ending in one '='.
  ASSERT_EQ(text.size(), 44u);
  auto back = decode_file_key(text.view());
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::equal(key.data(), key.data() + 32, back->data()));
  // 31 or 33 bytes decode as base64 but fail the 32-byte length check.
  EXPECT_EQ(decode_file_key(encode_b64(std::vector<std::uint8_t>(31))).error(), Error::index_corrupt);
  EXPECT_EQ(decode_file_key(encode_b64(std::vector<std::uint8_t>(33))).error(), Error::index_corrupt);
}

TEST(DeriveKey, CostBoundsAndArgonRules) {
  const std::vector<std::uint8_t> salt(16, 7);
  struct Case {
    std::uint32_t m, t, p;
    std::optional<Error> error;
  };
  // m may be at most 1048576 and at least 8 and 8*p, so 31 with p=4 is refused while 32 and 33
  // pass. t and p must each be 1 to 64. Every refusal is Error::corrupt.
  const Case cases[] = {
      {1048577, 1, 1, Error::corrupt}, {8, 65, 1, Error::corrupt},   {512, 1, 65, Error::corrupt},
      {8, 0, 1, Error::corrupt},       {8, 1, 0, Error::corrupt},    {7, 1, 1, Error::corrupt},
      {31, 1, 4, Error::corrupt},      {32, 1, 4, std::nullopt},     {33, 1, 4, std::nullopt},
      {512, 64, 1, std::nullopt},      {512, 1, 64, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = derive_key(bytes_of("pass"), salt, c.m, c.t, c.p);
    if (c.error) {
      ASSERT_FALSE(r) << c.m << " " << c.t << " " << c.p;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << c.m << " " << c.t << " " << c.p;
    }
  }
}

TEST(DeriveKey, SaltLengthsAndDeterminism) {
  // A salt under 8 bytes fails with Error::derive_fail, not Error::corrupt. 8 bytes is enough.
  EXPECT_EQ(derive_key(bytes_of("k"), std::vector<std::uint8_t>(7), 8, 1, 1).error(), Error::derive_fail);
  EXPECT_EQ(derive_key(bytes_of("k"), {}, 8, 1, 1).error(), Error::derive_fail);
  EXPECT_TRUE(derive_key(bytes_of("k"), std::vector<std::uint8_t>(8), 8, 1, 1));
  EXPECT_TRUE(derive_key({}, std::vector<std::uint8_t>(8), 8, 1, 1));  // an empty key derives

  std::vector<std::uint8_t> salt(16, 1);
  // The same inputs give the same key, while one changed salt bit gives a different one.
  auto a = derive_key(bytes_of("same key"), salt, 64, 1, 2);
  auto b = derive_key(bytes_of("same key"), salt, 64, 1, 2);
  salt[5] ^= 1;
  auto c = derive_key(bytes_of("same key"), salt, 64, 1, 2);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(std::equal(a->data(), a->data() + 32, b->data()));
  EXPECT_FALSE(std::equal(a->data(), a->data() + 32, c->data()));
}

TEST(KeyWrap, RoundTripAndEveryDamageIsAWrongKey) {
  Key32 derived = random_key(), master = random_key();
  std::array<std::uint8_t, 12> nonce{};
  random_bytes(nonce);
  auto wrapped = wrap_master_key(derived, master, nonce);
  ASSERT_TRUE(wrapped);
  auto back = unwrap_master_key(derived, nonce, *wrapped);
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::equal(master.data(), master.data() + 32, back->data()));

  // The wrapped key is 48 bytes, the 32-byte key plus a 16-byte tag. Bits 0, 200 and 383 hit its
  // first byte, its middle and its last bit.
  for (std::size_t bit : {0u, 200u, 383u}) {
    auto damaged = *wrapped;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(unwrap_master_key(derived, nonce, damaged).error(), Error::wrong_key);
  }
  EXPECT_EQ(unwrap_master_key(random_key(), nonce, *wrapped).error(), Error::wrong_key);
  // 15 bytes are shorter than a tag, and this too reports Error::wrong_key.
  EXPECT_EQ(unwrap_master_key(derived, nonce, std::span(wrapped->data(), 15)).error(), Error::wrong_key);

  // An authentic plaintext of the wrong length is a damaged vault, not a wrong key.
  std::vector<std::uint8_t> short_plain(16, 9), sealed(32);
  Key32 k = random_key();
  ASSERT_TRUE(gcm_seal(k, nonce, "burrowlock-key-wrap", short_plain, sealed.data()));
  // The associated text matches the one unwrap_master_key uses, so the 16-byte plaintext
  // authenticates and is refused only for its length.
  EXPECT_EQ(unwrap_master_key(k, nonce, sealed).error(), Error::corrupt);
}

TEST(VaultHeader, WrittenPrettyAndReadStrictly) {
  test::TempDir dir;
  Header h{1, 65536, 3, 4, encode_b64(std::vector<std::uint8_t>(16, 1)), encode_b64(std::vector<std::uint8_t>(12, 2)),
           encode_b64(std::vector<std::uint8_t>(48, 3))};
  ASSERT_TRUE(write_header(h, dir.path()));
  auto bytes = test::read_bytes(dir / "vault.json");
  // Written through the temporary, this is the same 221-byte pretty form: base64 of 16, 12 and 48
  // bytes gives texts of 24, 16 and 64 characters.
  EXPECT_EQ(bytes.size(), 221u);
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.tmp"));
  auto back = parse_vault_header(std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->salt, h.salt);
  // Missing fields and text that is not JSON both report Error::corrupt.
  EXPECT_EQ(parse_vault_header("{}").error(), Error::corrupt);
  EXPECT_EQ(parse_vault_header("not json").error(), Error::corrupt);
}

}  // namespace
}  // namespace bw
