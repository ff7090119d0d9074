/*
 * Tests the encrypted thumbnail and preview service of an unlocked vault, each as a JPEG data URL.
 * Each test builds a fresh vault in a temporary directory, adds entries whose blobs are encrypted
 * under their own random keys, and then calls bw::thumbnail_url and bw::preview_url. The tests
 * check which files qualify, the output sizes, the per-unlock thumb_cache, the encrypted thumbnail
 * file beside each blob and its .thumbpart staging file, and which errors are reported and left
 * uncached. relock() clears the cache, so tests use it to force a read of the files on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../vault/test_util.h"
#include "fixtures.h"
#include "base/base64.h"
#include "base/ids.h"
#include "vault/keys.h"
#include "vault/stream.h"
#include "vault/pictures/thumbnail.h"
#include "vault/vault.h"

namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using bw::Error;

constexpr std::string_view kVaultKey = "correct horse battery";

class Thumbnails : public ::testing::Test {
 protected:
  void SetUp() override {
    vault.vault_dir = dir / "vault";
    vault.temp_dir = dir / "tmp";
    ASSERT_TRUE(bw::init_vault(vault, bw::SecretString(kVaultKey)));
  }

  bw::UnlockedVault& uv() { return *vault.unlocked_vault; }

  // An entry whose blob holds `contents` (none written when `write_blob` is false).
  std::string add(const std::string& name, const Bytes& contents, bool write_blob = true,
                  std::uint64_t size = ~std::uint64_t{0}) {
    bw::Entry e;
    e.id = bw::new_id();
    e.name.assign(name);
    e.size = size == ~std::uint64_t{0} ? contents.size() : size;
    const bw::Key32 key = bw::random_key();
    // Only the base64 text of the key is kept in the entry; key_of decodes it again when a test
    // must decrypt or re-encrypt by hand.
    e.key = bw::encode_b64_secret(key.span());
    if (write_blob) {
      EXPECT_TRUE(bw::encrypt_stream(bw::blob_path(vault.vault_dir, e.id), contents, key, e.id));
    }
    // e has been moved into the index, so the id is read back from the stored entry rather than
    // from e.
    uv().current_index.entries.push_back(std::move(e));
    // The index is saved after every add so that relock(), which unlocks again from disk, still
    // finds the entries.
    EXPECT_TRUE(bw::save_index(vault));
    return uv().current_index.entries.back().id;
  }
  bw::Key32 key_of(const std::string& id) {
    for (const bw::Entry& e : uv().current_index.entries)
      if (e.id == id) return *bw::decode_file_key(e.key.view());
    // An id missing from the index yields a default-constructed key.
    return {};
  }
  fs::path blob(const std::string& id) { return bw::blob_path(vault.vault_dir, id); }
  fs::path thumb(const std::string& id) { return bw::thumb_path(vault.vault_dir, id); }
  // Built by hand from the "files" directory and the id, with the same .thumbpart ending that the
  // Fault specs target.
  fs::path part(const std::string& id) { return vault.vault_dir / "files" / (id + ".thumbpart"); }
  void relock() {
    bw::lock_vault(vault);
    ASSERT_TRUE(bw::unlock_vault(vault, bw::SecretString(kVaultKey)));
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(vault.vault_dir / "files")) names.push_back(f.path().filename());
    // Sorted so that two listings compare equal regardless of directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before vault, so the vault is destroyed before its temporary directory is removed.
  bw::test::TempDir dir;
  bw::Vault vault;
};

Image picture_of(const std::optional<bw::SecretString>& url) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  // Anything that is not a JPEG data URL yields an empty Image, so the tests' width checks fail on
  // non-JPEG output. The source format does not matter: PNG, GIF, WebP and TIFF inputs must all
  // come back as JPEG.
  if (!url || url->view().substr(0, kPrefix.size()) != kPrefix) return {};
  auto bytes = bw::decode_b64(url->view().substr(kPrefix.size()));
  if (!bytes) return {};
  return decode_jpeg(Bytes(bytes->begin(), bytes->end()));
}

TEST_F(Thumbnails, UprightThumbnailKeptAndPreviewMadeAfresh) {
  const std::string id = add("IMG_0001.JPG", encode_jpeg(solid(4000, 3000, 3, {30, 60, 90}), 80, 6));
  auto t = bw::thumbnail_url(vault, id);
  ASSERT_TRUE(t);
  const Image small = picture_of(*t);
  // The 4000×3000 source comes back 240 wide and 320 tall: the same 3:4 ratio with the sides
  // swapped, so the picture was turned upright.
  EXPECT_EQ(small.width, 240u);
  EXPECT_EQ(small.height, 320u);
  EXPECT_EQ(uv().thumb_cache.at(id), **t);
  EXPECT_TRUE(fs::is_regular_file(thumb(id)));
  EXPECT_FALSE(fs::exists(part(id)));

  const auto before = files();
  const auto cache = uv().thumb_cache;
  auto p = bw::preview_url(vault, id);
  ASSERT_TRUE(p);
  const Image large = picture_of(*p);
  EXPECT_EQ(large.width, 1800u);
  EXPECT_EQ(large.height, 2400u);
  // Making a preview writes no file and leaves the thumbnail cache untouched.
  EXPECT_EQ(files(), before);
  EXPECT_EQ(uv().thumb_cache, cache);
}

TEST_F(Thumbnails, UrlsAndTheirCachedCopyAreZeroedWhenReleased) {
  const std::string id = add("a.png", encode_png(solid(400, 300, 3, {9, 99, 199})));
  ReleaseWatch watch;
  std::size_t url_size = 0;
  {
    auto t = bw::thumbnail_url(vault, id);
    auto p = bw::preview_url(vault, id);
    ASSERT_TRUE(t && *t && p && *p);
    url_size = (*t)->size();
  }
  const std::size_t before_lock = watch.bytes();
  bw::lock_vault(vault);
  EXPECT_GE(watch.bytes() - before_lock, url_size);  // the cached copy
  EXPECT_EQ(watch.dirty(), 0u);
}

TEST_F(Thumbnails, SecondCallAnswersFromTheCacheAlone) {
  const std::string pic = add("a.png", encode_png(solid(50, 40, 3, {1, 2, 3})));
  const std::string text = add("notes.png", Bytes(100, 'x'));
  auto first = bw::thumbnail_url(vault, pic);
  auto none = bw::thumbnail_url(vault, text);
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // An empty string in the cache records "no picture" for a file that was decoded and found not to
  // be one.
  EXPECT_EQ(uv().thumb_cache.at(text), "");
  // With the files and even the entries gone, the answers stay the same.
  fs::remove_all(vault.vault_dir / "files");
  uv().current_index.entries.clear();
  // Neither the blob nor the entry exists now, so both answers can only come from thumb_cache;
  // without it the lookup would fail with not_found, as the failures test shows.
  auto again = bw::thumbnail_url(vault, pic);
  auto none_again = bw::thumbnail_url(vault, text);
  ASSERT_TRUE(again && none_again);
  EXPECT_EQ(*again, *first);
  EXPECT_FALSE(*none_again);
}

TEST_F(Thumbnails, AfterUnlockTheThumbnailFileStandsInForTheBlob) {
  const std::string id = add("b.gif", encode_gif({solid(64, 48, 3, {200, 0, 0})}));
  auto first = bw::thumbnail_url(vault, id);
  ASSERT_TRUE(first && *first);
  relock();
  // Locking drops the cache, so the next call must read the thumbnail file.
  EXPECT_TRUE(uv().thumb_cache.empty());
  fs::remove(blob(id));
  auto again = bw::thumbnail_url(vault, id);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  auto p = bw::preview_url(vault, id);
  // The preview is always rebuilt from the blob, so without the blob it fails even though a
  // thumbnail exists.
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), Error::blob_missing);
}

TEST_F(Thumbnails, DamagedOrForeignThumbnailFileIsReplaced) {
  const Bytes png = encode_png(solid(60, 30, 3, {0, 90, 200}));
  const std::string id = add("c.bmp", png);
  ASSERT_TRUE(bw::thumbnail_url(vault, id));
  const Bytes good = bw::test::read_bytes(thumb(id));
  const bw::Key32 key = key_of(id);

  // A flipped byte; the blob itself (same key, no suffix); a directory.
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 1;
  auto as_blob = [&] { fs::copy_file(blob(id), thumb(id), fs::copy_options::overwrite_existing); };
  auto as_dir = [&] {
    fs::remove(thumb(id));
    fs::create_directory(thumb(id));
  };
  for (int damage = 0; damage < 3; ++damage) {
    // Relocking each round empties the cache, so the damaged file is actually read.
    relock();
    if (damage == 0) bw::test::write_bytes(thumb(id), flipped);
    // The blob has the same key but was sealed with the bare id as associated data, so it does not
    // decrypt as a thumbnail, whose associated data is id plus kThumbSuffix.
    if (damage == 1) as_blob();
    if (damage == 2) as_dir();
    auto url = bw::thumbnail_url(vault, id);
    ASSERT_TRUE(url && *url) << damage;
    EXPECT_EQ(picture_of(*url).width, 60u);
    if (damage == 2) continue;  // a directory cannot be renamed over; the picture still comes
    bw::SecretBytes plain;
    std::string aad = id + std::string(bw::kThumbSuffix);
    ASSERT_TRUE(bw::decrypt_stream(thumb(id), bw::Sink{&plain, bw::memory_sink_write, bw::memory_sink_finish}, key,
                                   aad))
        << damage;
  }
}

TEST_F(Thumbnails, TheContentsDecideTheFormat) {
  const std::string png_as_jpg = add("holiday.jpg", encode_png(solid(30, 20, 3, {9, 9, 9})));
  // The .png name makes this entry eligible, but its text contents do not decode, so it gets no
  // thumbnail file and is cached as empty.
  const std::string text_as_png = add("readme.png", Bytes(500, 't'));
  auto t = bw::thumbnail_url(vault, png_as_jpg);
  auto p = bw::preview_url(vault, png_as_jpg);
  ASSERT_TRUE(t && p);
  EXPECT_EQ(picture_of(*t).width, 30u);
  EXPECT_EQ(picture_of(*p).width, 30u);

  auto none = bw::thumbnail_url(vault, text_as_png);
  auto no_preview = bw::preview_url(vault, text_as_png);
  ASSERT_TRUE(none && no_preview);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(*no_preview);
  EXPECT_FALSE(fs::exists(thumb(text_as_png)));
  // Cached as "no picture": the next call does not look at the blob.
  fs::remove(blob(text_as_png));
  auto cached = bw::thumbnail_url(vault, text_as_png);
  ASSERT_TRUE(cached);
  EXPECT_FALSE(*cached);
}

TEST_F(Thumbnails, NamesAndSizesDecideEligibilityWithoutDecrypting) {
  // No blobs at all: a decryption would fail with blob_missing.
  for (const char* name : {".jpg", "photo", "photo.", "photo.jpg.txt", "photo.heic"}) {
    // The names include an empty stem, no extension, a bare dot, a trailing non-image extension
    // and an unsupported one. All are refused from the name alone.
    const std::string id = add(name, {}, false, 10);
    auto t = bw::thumbnail_url(vault, id);
    auto p = bw::preview_url(vault, id);
    ASSERT_TRUE(t && p) << name;
    EXPECT_FALSE(*t);
    EXPECT_FALSE(*p);
    EXPECT_EQ(uv().thumb_cache.at(id), "");
  }
  const std::string big_thumb = add("big.png", {}, false, bw::kThumbMaxSize + 1);
  // Each entry is one byte over its own limit; neither has a blob.
  const std::string big_preview = add("big.png", {}, false, bw::kPreviewMaxSize + 1);
  auto t = bw::thumbnail_url(vault, big_thumb);
  auto p = bw::preview_url(vault, big_preview);
  ASSERT_TRUE(t && p);
  EXPECT_FALSE(*t);
  EXPECT_FALSE(*p);
}

TEST_F(Thumbnails, SizeLimitsAreInclusive) {
  // A PNG padded after its end to exactly the limit still decodes.
  Bytes padded = encode_png(solid(16, 16, 3, {5, 50, 150}));
  // Zero bytes fill the file up to the preview limit; the decoder ignores bytes after the PNG
  // ends.
  padded.resize(bw::kPreviewMaxSize, 0);
  const std::string preview_id = add("edge.png", padded);
  auto p = bw::preview_url(vault, preview_id);
  ASSERT_TRUE(p);
  EXPECT_EQ(picture_of(*p).width, 16u);
  auto over = bw::thumbnail_url(vault, preview_id);
  ASSERT_TRUE(over);
  // A file at the preview limit is over the thumbnail limit, so kThumbMaxSize is the smaller of
  // the two.
  EXPECT_FALSE(*over);

  // This shrinks the padding to exactly the thumbnail limit.
  padded.resize(bw::kThumbMaxSize);
  const std::string thumb_id = add("edge.png", padded);
  auto t = bw::thumbnail_url(vault, thumb_id);
  ASSERT_TRUE(t);
  EXPECT_EQ(picture_of(*t).width, 16u);
}

TEST_F(Thumbnails, FailuresWithASentenceAreNotCached) {
  const Bytes png = encode_png(solid(8, 8, 3, {1, 1, 1}));
  EXPECT_EQ(bw::thumbnail_url(vault, "0123456789abcdef0123456789abcdef").error(), Error::not_found);
  EXPECT_EQ(bw::preview_url(vault, "0123456789abcdef0123456789abcdef").error(), Error::not_found);

  // A damaged key is reported even for a file that has no thumbnail; the
  // preview only looks at keys of eligible files.
  const std::string bad64 = add("x.png", png), short_key = add("y.txt", png);
  // The fixture is fresh for each test, so entries 0 and 1 are bad64 and short_key.
  uv().current_index.entries[0].key.assign("not base64!");
  // "AAAA" is valid base64 but decodes to far too few bytes for a Key32, so the thumbnail reports
  // index_corrupt instead of corrupt. It does so even though y.txt would be refused by its name.
  uv().current_index.entries[1].key.assign("AAAA");
  EXPECT_EQ(bw::thumbnail_url(vault, bad64).error(), Error::corrupt);
  EXPECT_EQ(bw::preview_url(vault, bad64).error(), Error::corrupt);
  EXPECT_EQ(bw::thumbnail_url(vault, short_key).error(), Error::index_corrupt);
  auto p = bw::preview_url(vault, short_key);
  ASSERT_TRUE(p);
  EXPECT_FALSE(*p);

  const std::string missing = add("m.png", png, false);
  EXPECT_EQ(bw::thumbnail_url(vault, missing).error(), Error::blob_missing);
  const std::string damaged = add("d.png", png);
  Bytes sealed = bw::test::read_bytes(blob(damaged));
  // Flipping the top bit of the last byte breaks authentication, which is reported as
  // blob_corrupt.
  sealed[sealed.size() - 1] ^= 0x80;
  bw::test::write_bytes(blob(damaged), sealed);
  EXPECT_EQ(bw::thumbnail_url(vault, damaged).error(), Error::blob_corrupt);
  EXPECT_EQ(bw::preview_url(vault, damaged).error(), Error::blob_corrupt);
  // None of these failures is cached, so a later call tries again.
  EXPECT_FALSE(uv().thumb_cache.contains(missing));
  EXPECT_FALSE(uv().thumb_cache.contains(damaged));
  EXPECT_FALSE(uv().thumb_cache.contains(bad64));

  // Once the blob is there, the next call makes the thumbnail.
  ASSERT_TRUE(bw::encrypt_stream(blob(missing), png, key_of(missing), missing));
  auto t = bw::thumbnail_url(vault, missing);
  ASSERT_TRUE(t && *t);

  bw::lock_vault(vault);
  EXPECT_EQ(bw::thumbnail_url(vault, missing).error(), Error::locked);
  EXPECT_EQ(bw::preview_url(vault, missing).error(), Error::locked);
}

// Fails the named file-system calls (see the fault shim) while alive.
struct Fault {
  // setenv overwrites and unsetenv clears the variable unconditionally, so Fault scopes must not
  // nest.
  explicit Fault(const char* spec) { ::setenv("BW_FAULT", spec, 1); }
  ~Fault() { ::unsetenv("BW_FAULT"); }
};

TEST_F(Thumbnails, AThumbnailFileThatCannotBeWrittenIsNoFailure) {
  const std::string full = add("w.webp", encode_webp(solid(20, 20, 3, {100, 100, 100}), true));
  const std::string stuck = add("r.png", encode_png(solid(20, 10, 3, {7, 70, 170})));
  std::optional<bw::SecretString> written, renamed;
  {
    Fault disk_full("write:.thumbpart");
    auto t = bw::thumbnail_url(vault, full);
    ASSERT_TRUE(t && *t);
    written = *t;
  }
  // A failed write still returns and caches the picture, and the partial file is removed.
  EXPECT_EQ(uv().thumb_cache.at(full), *written);
  EXPECT_FALSE(fs::exists(part(full)));
  EXPECT_FALSE(fs::exists(thumb(full)));
  {
    Fault no_rename("rename:.thumbpart");
    auto t = bw::thumbnail_url(vault, stuck);
    ASSERT_TRUE(t && *t);
    renamed = *t;
  }
  // After a failed rename the staging file stays but no thumbnail file appears.
  EXPECT_TRUE(fs::exists(part(stuck)));  // left until a later write replaces it
  EXPECT_FALSE(fs::exists(thumb(stuck)));

  // After the next unlock both are made again, and this time kept.
  relock();
  auto again = bw::thumbnail_url(vault, full);
  auto again_stuck = bw::thumbnail_url(vault, stuck);
  ASSERT_TRUE(again && again_stuck);
  // Rebuilt from the same blobs, the URLs match the earlier ones, and both files are now written;
  // the leftover .thumbpart is gone.
  EXPECT_EQ(*again, *written);
  EXPECT_EQ(*again_stuck, *renamed);
  EXPECT_TRUE(fs::is_regular_file(thumb(full)));
  EXPECT_TRUE(fs::is_regular_file(thumb(stuck)));
  EXPECT_FALSE(fs::exists(part(stuck)));
}

TEST_F(Thumbnails, AnUnreadableThumbnailFileIsMadeAgainFromTheBlob) {
  const std::string id = add("u.tif", encode_tiff(solid(30, 30, 3, {50, 50, 50})));
  ASSERT_TRUE(bw::thumbnail_url(vault, id));
  const Bytes before = bw::test::read_bytes(thumb(id));
  relock();
  {
    // Only opening the thumbnail file for reading fails, so the picture is rebuilt from the blob
    // and the thumbnail file is written anew.
    Fault unreadable("open_read:.thumb");
    auto t = bw::thumbnail_url(vault, id);
    ASSERT_TRUE(t && *t);
    EXPECT_EQ(picture_of(*t).width, 30u);
  }
  // Made again and written again: a fresh stream, so other bytes.
  EXPECT_NE(bw::test::read_bytes(thumb(id)), before);
}

}  // namespace
