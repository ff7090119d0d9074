/*
 * Checks the picture preview path from file bytes to a JPEG thumbnail: the extension filter,
 * `fit_size`, flattening onto grey, `PictureBuilder`'s allowance and box filter, then `make_jpeg`
 * on every format, orientation and sample layout the fixtures can write. Most tests go through
 * `make_picture`, which runs `make_jpeg` and decodes the resulting JPEG back to RGB so pixels can
 * be compared with a tolerance. The BMP and GIF tests also call the decoders directly through
 * `decoded`, so full-size pixels are checked before any JPEG loss. `ReleaseWatch` objects and the
 * `watched` globals observe released storage and must be alive around the call they measure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "fixtures.h"
#include "base/base64.h"
#include "vault/pictures/decode.h"
#include "vault/pictures/picture.h"
#include "vault/pictures/pixels.h"

namespace {

using namespace fixtures;
using bw::make_jpeg;

// Returns an empty Image (width 0) when `make_jpeg` refuses the file, so the callers' size ASSERTs
// fail cleanly instead of reading pixels. The default quality 100 keeps JPEG loss small enough for
// tight tolerances.
Image make_picture(const Bytes& file, std::uint32_t side = 320, int quality = 100) {
  auto jpeg = make_jpeg(file, side, std::uint8_t(quality));
  if (!jpeg) return {};
  return decode_jpeg(Bytes(jpeg->begin(), jpeg->end()));
}

// Only the last extension counts, case-insensitively. A name that is nothing but a dot and an
// extension (".jpg", "dir/.png") is rejected. A trailing "/" or "/." still leaves the name before
// it to be judged. Bytes outside ASCII inside the extension reject it.
TEST(IsPreviewableImage, ByExtensionOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"Photo.JPG", true},   {"scan.tiff", true},      {"archive.tar.webp", true}, {"a.jpeg", true},
      {"b.PnG", true},       {"c.gif", true},          {"d.bmp", true},            {"e.tif", true},
      {".jpg", false},       {"photo", false},         {"photo.", false},          {"photo.jpg.txt", false},
      {"photo.heic", false}, {"", false},              {"..", false},              {"dir/.png", false},
      {"dir/a.gif/", true},  {"dir/b.png/.", true},    {"dir/..", false},          {"/", false},
      {"x.jp\xffg", false},  {"x.\xc3\xa9png", false},
  };
  for (auto [name, want] : cases) EXPECT_EQ(bw::is_previewable_image(name), want) << name;
}

// A picture is shrunk only when its longer side is strictly greater than `side`, and the other
// side is rounded half away from zero with a floor of 1. For example, 1000x333 at 320 gives
// 333*320/1000 = 106.56, so 107. 640x5 gives 2.5, so 3. 10000x10 gives 0.32, raised to 1. 321x320
// gives 318.99, so 319. 320x320 and 100x80 stay as they are.
TEST(FitSize, StrictComparisonRoundHalfAwayNeverEnlarged) {
  struct Case {
    std::uint32_t w, h, side, ow, oh;
  } cases[] = {
      {4000, 3000, 320, 320, 240}, {3000, 4000, 320, 240, 320}, {1000, 333, 320, 320, 107},
      {640, 5, 320, 320, 3},       {10000, 10, 320, 320, 1},    {320, 200, 320, 320, 200},
      {320, 320, 320, 320, 320},   {321, 320, 320, 320, 319},   {6000, 4000, 2400, 2400, 1600},
      {100, 80, 320, 100, 80},     {1, 100000, 320, 1, 320},    {641, 2, 320, 320, 1},
  };
  for (const Case& c : cases) {
    const bw::picture::Size s = bw::picture::fit_size(c.w, c.h, c.side);
    EXPECT_EQ(s, (bw::picture::Size{c.ow, c.oh})) << c.w << "x" << c.h;
  }
}

// The expected values follow (c*a + 244*(255-a)) / 255 with integer division. For the first pixel,
// green is (255*128 + 244*127) / 255 = 63628 / 255 = 249, and red is 30988 / 255 = 121. The last
// pixel, with alpha 0, is pure 244 grey.
TEST(Flatten, ExactIntegerFormula) {
  const std::vector<std::uint8_t> rgba = {0, 255, 10, 128, 255, 0, 7, 128, 1, 2, 3, 255, 9, 9, 9, 0};
  const std::vector<std::uint8_t> want = {121, 249, 126, 249, 121, 125, 1, 2, 3, 244, 244, 244};
  // The layout is width 4, height 1, 4 channels of u8: four RGBA pixels in a single row.
  bw::picture::Picture pic{{4, 1, 4, bw::picture::Sample::u8}, {rgba.begin(), rgba.end()}};
  const bw::picture::PixelBuffer rgb = bw::picture::flattened_rgb(pic);
  EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin(), rgb.end()), want);
}

// 16384*8192*4 bytes is exactly 536870912, so one more row must be refused. In the third case,
// (2^32-1)^2 pixels fits in 64 bits, but times 4 channels of 4-byte floats it does not, so the
// size sum itself must be caught. Each builder gets a fresh Budget so no case depends on another.
TEST(PictureBuilder, AllowanceCheckedAtItsExactBoundary) {
  using namespace bw::picture;
  // 16384 × 8192 RGBA is exactly 512 MiB of decoded pixels.
  Budget exact(bw::kDecodeAllowance);
  PictureBuilder fits(320, exact);
  EXPECT_TRUE(fits.begin({16384, 8192, 4, Sample::u8}));
  Budget over(bw::kDecodeAllowance);
  PictureBuilder refused(320, over);
  EXPECT_FALSE(refused.begin({16384, 8193, 4, Sample::u8}));
  Budget wide(bw::kDecodeAllowance);
  PictureBuilder overflow(320, wide);
  EXPECT_FALSE(overflow.begin({0xffffffffu, 0xffffffffu, 4, Sample::f32}));
}

// The target side of 2 makes `fit_size(4, 2, 2)` give 2x1, so each output sample is a 2x2 mean
// rounded half up. Red: (0+100+10+300)/4 = 102.5, so 103. Alpha: 65535*2/4 = 32767.5, so 32768.
// The last channel: (3+5+7+9)/4 = 6. Colour is not weighted by alpha.
TEST(PictureBuilder, BoxFilterAveragesEveryChannel) {
  using namespace bw::picture;
  Budget budget(bw::kDecodeAllowance);
  PictureBuilder b(2, budget);
  // 4 × 2 grey+alpha shrunk to 2 × 1: each output is the mean of a 2 × 2 block.
  ASSERT_TRUE(b.begin({4, 2, 2, Sample::u16}));
  const std::uint16_t rows[2][8] = {{0, 65535, 100, 0, 1000, 3, 1000, 5}, {10, 65535, 300, 0, 1000, 7, 1000, 9}};
  // Each row is handed over as its raw bytes, so the u16 samples are in the machine's own byte
  // order, one row per call.
  for (auto& r : rows) b.push_row(reinterpret_cast<const std::uint8_t*>(r));
  auto pic = b.finish();
  ASSERT_TRUE(pic);
  ASSERT_EQ(pic->layout.width, 2u);
  ASSERT_EQ(pic->layout.height, 1u);
  std::uint16_t out[4];
  std::memcpy(out, pic->pixels.data(), sizeof out);
  EXPECT_EQ(out[0], 103);    // (0 + 100 + 10 + 300) / 4 rounded
  EXPECT_EQ(out[1], 32768);  // (65535 × 2) / 4 rounded
  EXPECT_EQ(out[2], 1000);
  EXPECT_EQ(out[3], 6);
}

// A 3 × 2 grid of distinct colours, 16 pixels a cell.
const std::vector<std::uint8_t> kCells[6] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                             {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
// Cell index is (y/16)*3 + x/16, so the top row holds A B C and the bottom row D E F, in kCells
// order.
Image grid() {
  Image img = solid(48, 32, 3, {0, 0, 0});
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 48; ++x) std::memcpy(img.at(x, y), kCells[(y / 16) * 3 + x / 16].data(), 3);
  return img;
}

// Cell letters A..F (stored order) as the upright picture must show them.
const char* const kUpright[9] = {nullptr, "ABC/DEF", "CBA/FED", "FED/CBA", "DEF/ABC",
                                 "AD/BE/CF", "DA/EB/FC", "FC/EB/DA", "CF/BE/AD"};

// Reads the expected shape from the layout string: `cols` is the position of the first '/', and
// `rows` comes from each row taking cols+1 characters with the last lacking its '/'. For example,
// "AD/BE/CF" gives cols 2 and rows (8+1)/3 = 3, so 32x48. `orientation` must be 1..8.
void expect_upright(const Image& out, int orientation, int tolerance) {
  const std::string want = kUpright[orientation];
  const std::uint32_t cols = std::uint32_t(want.find('/'));
  const std::uint32_t rows = std::uint32_t((want.size() + 1) / (cols + 1));
  ASSERT_EQ(out.width, cols * 16) << orientation;
  ASSERT_EQ(out.height, rows * 16) << orientation;
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c) {
      // Samples the centre of each 16-pixel cell, offset 8, away from edges that resampling or
      // JPEG coding blend.
      const int cell = want[r * (cols + 1) + c] - 'A';
      EXPECT_LE(max_diff(out.at(c * 16 + 8, r * 16 + 8), kCells[cell].data(), 3), tolerance)
          << "orientation " << orientation << " cell " << r << "," << c;
    }
}

// JPEG sources pass through lossy coding twice, so they get tolerance 40 instead of 12. Each of
// the five writers carries the tag its own way: a TIFF tag, a PNG eXIf chunk, JPEG EXIF, WebP, and
// tiled TIFF read through the RGBA reader.
TEST(MakeJpeg, EveryOrientationFromEveryTagSource) {
  const Image g = grid();
  for (int o = 1; o <= 8; ++o) {
    expect_upright(make_picture(encode_tiff(g, o)), o, 12);
    expect_upright(make_picture(encode_png(g, o)), o, 12);
    expect_upright(make_picture(encode_jpeg(g, 100, o)), o, 40);
    expect_upright(make_picture(encode_webp(g, true, o)), o, 12);
    expect_upright(make_picture(encode_tiff_tiled(g, o)), o, 12);
  }
  // No tag, or a value outside 1..8, is upright.
  expect_upright(make_picture(encode_png(g)), 1, 12);
  // 9 lies outside 1..8, so it is handled like no tag at all.
  expect_upright(make_picture(encode_png(g, 9)), 1, 12);
  expect_upright(make_picture(encode_jpeg(g, 100, 0)), 1, 40);
}

// Orientation 6 makes the 4000x3000 stored picture 3000x4000 upright. That fits to 240x320 at side
// 320 and to 1800x2400 at side 2400; both shrink, since 4000 is over each side.
TEST(MakeJpeg, ExifSixOnA4000By3000Photo) {
  // Stored left half red, right half blue; turned clockwise, red is on top.
  Image photo = solid(4000, 3000, 3, {0, 0, 255});
  for (std::uint32_t y = 0; y < 3000; ++y)
    for (std::uint32_t x = 0; x < 2000; ++x) std::memcpy(photo.at(x, y), kCells[0].data(), 3);
  const Bytes jpeg = encode_jpeg(photo, 90, 6);
  const std::uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
  for (auto [side, w, h] : {std::tuple{320u, 240u, 320u}, std::tuple{2400u, 1800u, 2400u}}) {
    const Image out = make_picture(jpeg, side, 90);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    // Upright, red fills the top half and blue the bottom, so the quarter and three-quarter
    // heights sit well inside each colour.
    EXPECT_LE(max_diff(out.at(w / 2, h / 4), red, 3), 12);
    EXPECT_LE(max_diff(out.at(w / 2, 3 * h / 4), blue, 3), 12);
  }
}

// 6000x4000 fits to 320 by 4000*320/6000 = 213.33, so 213. Stripes 4 pixels wide of (200,100,0)
// and black cannot survive that shrink, so each output pixel must come out near their mean
// (100,50,0). Baseline and progressive coding are both covered.
TEST(MakeJpeg, LargeJpegShrinksToTheAreaAverage) {
  // Big enough for the reduced decode: stripes of two colours 4 pixels wide
  // average to their mean.
  Image photo = solid(6000, 4000, 3, {0, 0, 0});
  for (std::uint32_t y = 0; y < 4000; ++y)
    for (std::uint32_t x = 0; x < 6000; ++x)
      if ((x / 4) % 2 == 0) std::memcpy(photo.at(x, y), "\xc8\x64\x00", 3);  // (200, 100, 0)
  for (bool progressive : {false, true}) {
    const Image out = make_picture(encode_jpeg(photo, 95, 0, progressive), 320, 100);
    ASSERT_EQ(out.width, 320u);
    ASSERT_EQ(out.height, 213u);
    const std::uint8_t mean[3] = {100, 50, 0};
    for (auto [x, y] : {std::pair{10u, 10u}, std::pair{160u, 106u}, std::pair{300u, 200u}})
      EXPECT_LE(max_diff(out.at(x, y), mean, 3), 6) << x << "," << y << " progressive " << progressive;
  }
}

// A one-pixel checkerboard of two colours, 640 x 480.
Image checkerboard(int channels, const char* odd, const char* even) {
  // Pixels where x+y is odd take `odd`, the rest `even`. The colour strings are copied by
  // `channels` bytes, so embedded zero bytes count.
  Image board = solid(640, 480, channels, std::vector<std::uint8_t>(std::size_t(channels), 0));
  for (std::uint32_t y = 0; y < 480; ++y)
    for (std::uint32_t x = 0; x < 640; ++x) std::memcpy(board.at(x, y), (x + y) % 2 ? odd : even, std::size_t(channels));
  return board;
}

// Halving 640x480 gives 320x240. The mean of (255,0,0,2) and (0,255,0,254) is (128,128,0) at alpha
// 128. Flattened, that is (128*128 + 244*127)/255 = 185 for red and green, and 30988/255 = 121 for
// blue. The grid of every 17th row and 13th column covers the whole picture without testing every
// pixel.
TEST(MakeJpeg, BoxFilterAveragesEveryChannelApart) {
  // Halved, a checkerboard is its mean everywhere. Nearly clear red beside
  // nearly opaque green gives (128, 128, 0) at alpha 128, which lies on grey
  // as (185, 185, 121); weighing colour by alpha would give green instead.
  const Image grey = checkerboard(1, "\xff", "\0");
  const Image clear_red = checkerboard(4, "\xff\0\0\x02", "\0\xff\0\xfe");
  const std::vector<std::uint8_t> mid = {128, 128, 128}, mixed = {185, 185, 121};
  const std::tuple<const char*, Bytes, std::vector<std::uint8_t>> cases[] = {
      {"png grey", encode_png(grey), mid},
      {"png alpha", encode_png(clear_red), mixed},
      {"webp alpha", encode_webp(clear_red, true), mixed},
  };
  for (const auto& [what, file, want] : cases) {
    const Image out = make_picture(file);
    ASSERT_EQ(out.width, 320u) << what;
    ASSERT_EQ(out.height, 240u) << what;
    for (std::uint32_t y = 0; y < 240; y += 17)
      for (std::uint32_t x = 0; x < 320; x += 13)
        ASSERT_LE(max_diff(out.at(x, y), want.data(), 3), 3) << what << " " << x << "," << y;
  }
}

// 100 is not strictly greater than side 100, and the larger sides never enlarge, so every case
// stays 100x80. The whole buffer is compared, allowing 16 for JPEG ringing at the 2x2 squares'
// edges.
TEST(MakeJpeg, SmallPictureIsNotResampled) {
  Image board = solid(100, 80, 3, {0, 0, 0});
  for (std::uint32_t y = 0; y < 80; ++y)
    for (std::uint32_t x = 0; x < 100; ++x)
      if ((x / 2 + y / 2) % 2) std::memcpy(board.at(x, y), "\xff\xff\xff", 3);
  const Bytes png = encode_png(board);
  for (std::uint32_t side : {100u, 320u, 2400u}) {
    const Image out = make_picture(png, side, 100);
    ASSERT_EQ(out.width, 100u);
    ASSERT_EQ(out.height, 80u);
    EXPECT_LE(max_diff(out.pixels.data(), board.pixels.data(), int(board.pixels.size())), 16) << side;
  }
}

TEST(MakeJpeg, TransparencyIsFlattenedOntoGrey) {
  // Alpha 0 gives pure 244 grey. Alpha 128 green gives 244*127/255 = 121 for red and blue and 249
  // for green, as in the Flatten test.
  const Image clear = make_picture(encode_png(solid(64, 64, 4, {10, 200, 30, 0})));
  const std::uint8_t grey[3] = {244, 244, 244};
  ASSERT_EQ(clear.width, 64u);
  for (std::uint32_t i = 0; i < 64 * 64; ++i) ASSERT_LE(max_diff(clear.pixels.data() + i * 3, grey, 3), 2);
  const Image half = make_picture(encode_png(solid(16, 16, 4, {0, 255, 0, 128})));
  const std::uint8_t want[3] = {121, 249, 121};
  EXPECT_LE(max_diff(half.at(8, 8), want, 3), 2);
  const Image opaque = make_picture(encode_png(solid(16, 16, 4, {10, 200, 30, 255})));
  const std::uint8_t same[3] = {10, 200, 30};
  EXPECT_LE(max_diff(opaque.at(8, 8), same, 3), 2);
}

TEST(MakeJpeg, FirstFrameOrPageOnly) {
  const Image red = solid(32, 32, 3, {255, 0, 0}), blue = solid(32, 32, 3, {0, 0, 255});
  const std::uint8_t want[3] = {255, 0, 0};
  // The first GIF frame, the first WebP animation frame and the first TIFF page are all red, so
  // any blue means a later frame or page was used.
  for (const Bytes& file : {encode_gif({red, blue}), encode_webp_animation({red, blue}), encode_tiff(red, 0, &blue)}) {
    const Image out = make_picture(file);
    ASSERT_EQ(out.width, 32u);
    EXPECT_LE(max_diff(out.at(16, 16), want, 3), 8);
  }
}

TEST(MakeJpeg, EveryFormatAndSampleLayout) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::uint8_t> want;
  };
  const Image rgb = solid(40, 30, 3, {200, 100, 50});
  // The 16-bit PNG value 32896 is 128*257, so it maps to 128. Float TIFF samples are scaled by 255
  // and held at 255 above 1.0. Grey-plus-alpha and WebP with alpha 0 flatten to 244.
  const Case cases[] = {
      {"png rgb", encode_png(rgb), {200, 100, 50}},
      {"png grey", encode_png(solid(40, 30, 1, {90})), {90, 90, 90}},
      {"png grey+alpha", encode_png(solid(40, 30, 2, {0, 0})), {244, 244, 244}},
      {"png 16-bit rgba", encode_png16(40, 30, 65535, 0, 32896, 65535), {255, 0, 128}},
      {"png interlaced", encode_png_interlaced(rgb), {200, 100, 50}},
      {"jpeg", encode_jpeg(rgb), {200, 100, 50}},
      {"jpeg progressive", encode_jpeg(rgb, 95, 0, true), {200, 100, 50}},
      {"jpeg grey", encode_jpeg(solid(40, 30, 1, {90})), {90, 90, 90}},
      {"gif", encode_gif({rgb}), {200, 100, 50}},
      {"webp lossy", encode_webp(rgb, false), {200, 100, 50}},
      {"webp lossless alpha", encode_webp(solid(40, 30, 4, {0, 0, 0, 0}), true), {244, 244, 244}},
      {"tiff rgb", encode_tiff(rgb), {200, 100, 50}},
      {"tiff grey+alpha", encode_tiff(solid(40, 30, 2, {0, 0})), {244, 244, 244}},
      {"tiff tiled", encode_tiff_tiled(rgb), {200, 100, 50}},
      {"jpeg cmyk (Adobe)", encode_jpeg_cmyk(40, 30, {255, 128, 0, 255}), {255, 128, 0}},
      {"tiff float", encode_tiff_float(40, 30, 1.0f, 0.5f, 2.0f), {255, 128, 255}},
      {"bmp 24", encode_bmp(rgb), {200, 100, 50}},
      {"bmp 32", encode_bmp(solid(40, 30, 4, {200, 100, 50, 255})), {200, 100, 50}},
  };
  for (const Case& c : cases) {
    const Image out = make_picture(c.file);
    ASSERT_EQ(out.width, 40u) << c.what;
    ASSERT_EQ(out.height, 30u) << c.what;
    // Checks only the centre pixel (20,15) of each one-colour picture, with tolerance 6 for lossy
    // formats.
    EXPECT_LE(max_diff(out.at(20, 15), c.want.data(), 3), 6) << c.what;
  }
}

// 48 pixels wide: `noise_rows` rows of indices of every colour past the six
// of kCells (the first four rows alternating two of them), then two rows of
// three 16 x 16 cells A..F in kCells' colours.
Indexed noisy_cells(unsigned colours, std::uint32_t noise_rows) {
  // Palette: the six cell colours first, then generated colours up to `colours`. Indices are
  // stored as uint8_t, so `colours` must be 256 at most. The first four rows alternate indices 6
  // and 9, so `colours` must exceed 9.
  Indexed pic{48, noise_rows + 32, {}, {}};
  for (const auto& c : kCells) pic.palette.insert(pic.palette.end(), c.begin(), c.end());
  for (unsigned i = 6; i < colours; ++i)
    pic.palette.insert(pic.palette.end(), {std::uint8_t(i * 37), std::uint8_t(i * 91 + 50), std::uint8_t(255 - i * 13)});
  // The seed advances for every pixel, cell rows included, so each position's noise is fixed no
  // matter the height. `(seed >> 8) % (colours - 6)` keeps noise indices within 6..colours-1.
  std::uint32_t seed = 7;
  for (std::uint32_t y = 0; y < pic.height; ++y)
    for (std::uint32_t x = 0; x < 48; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const unsigned noise = y < 4 ? 6 + (x & 1) * 3 : 6 + (seed >> 8) % (colours - 6);
      pic.indices.push_back(std::uint8_t(y < noise_rows ? noise : (y - noise_rows) / 16 * 3 + x / 16));
    }
  return pic;
}

// RGBA: the picture's colours, clear where its index is kRleSkip.
Image with_alpha(const Indexed& pic) {
  // Pixels whose index is kRleSkip stay (0,0,0,0). Every other pixel takes its palette colour at
  // alpha 255, which is what the RLE cases expect the decoder to produce for pixels that deltas
  // and early ends skip.
  Image out = solid(pic.width, pic.height, 4, {0, 0, 0, 0});
  for (std::size_t i = 0; i < pic.indices.size(); ++i)
    if (pic.indices[i] != kRleSkip) {
      std::memcpy(&out.pixels[i * 4], &pic.palette[pic.indices[i] * 3u], 3);
      out.pixels[i * 4 + 3] = 255;
    }
  return out;
}

// Copies the first three samples of each pixel and sets alpha to 255, so it also drops the alpha
// of a 4-channel input.
Image opaque(const Image& rgb) {
  Image out = solid(rgb.width, rgb.height, 4, {0, 0, 0, 255});
  for (std::size_t i = 0; i < std::size_t{rgb.width} * rgb.height; ++i)
    std::memcpy(&out.pixels[i * 4], &rgb.pixels[i * rgb.channels], 3);
  return out;
}

// The decoder's own picture at full size, before any JPEG coding.
std::optional<bw::picture::Picture> decoded(const Bytes& file) {
  using namespace bw::picture;
  // A longest side of 65535 keeps these small pictures at full size, because fit_size never
  // enlarges. Files starting with 'B' go to the BMP decoder and all others to the GIF decoder; a
  // decoder failure gives nullopt.
  Budget budget(bw::kDecodeAllowance);
  PictureBuilder builder(65535, budget);
  const bool bmp = file.size() > 1 && file[0] == 'B';
  if (!(bmp ? decode_bmp(file, builder, budget) : decode_gif(file, builder, budget))) return std::nullopt;
  return builder.finish();
}

struct DecodedCase {
  const char* what;
  Bytes file;
  Image want;  // RGBA
  int tolerance;
};

// Every pixel of the decoder's picture, and the thumbnail at its size with
// the colours of the cells at the bottom.
void expect_decoded(const DecodedCase& c) {
  // First checks the decoder's own full-size pixels. It then checks the finished thumbnail, which
  // is the same size because every case here is at most 48 pixels wide and 192 high.
  SCOPED_TRACE(c.what);
  const std::optional<bw::picture::Picture> pic = decoded(c.file);
  ASSERT_TRUE(pic);
  ASSERT_EQ(pic->layout.width, c.want.width);
  ASSERT_EQ(pic->layout.height, c.want.height);
  const unsigned channels = pic->layout.channels;
  ASSERT_GE(channels, 3u);
  for (std::uint32_t y = 0; y < c.want.height; ++y)
    for (std::uint32_t x = 0; x < c.want.width; ++x) {
      // The stride uses the decoder's channel count, 3 or 4, rather than the expected Image's 4.
      const std::uint8_t* got = pic->pixels.data() + (std::size_t{y} * c.want.width + x) * channels;
      const std::uint8_t* want = c.want.at(x, y);
      // A 3-channel picture counts as opaque. Colour is compared only where the expected alpha is
      // above 0.
      ASSERT_EQ(channels == 4 ? got[3] : 255, want[3]) << "alpha at " << x << "," << y;
      if (want[3] > 0) {
        ASSERT_LE(max_diff(got, want, 3), c.tolerance) << "at " << x << "," << y;
      }
    }
  const Image out = make_picture(c.file);
  ASSERT_EQ(out.width, c.want.width);
  ASSERT_EQ(out.height, c.want.height);
  for (std::uint32_t cell = 0; cell < 6; ++cell) {
    // Centres of the six 16x16 cells in the bottom 32 rows, where `noisy_cells` puts A..F.
    const std::uint32_t x = cell % 3 * 16 + 8, y = c.want.height - 32 + cell / 3 * 16 + 8;
    const std::uint8_t* w = c.want.at(x, y);
    std::uint8_t laid[3];
    // The expected thumbnail colour is the cell colour flattened onto 244 grey with the same
    // integer formula `flattened_rgb` is tested against.
    for (int k = 0; k < 3; ++k) laid[k] = std::uint8_t((w[k] * w[3] + 244 * (255 - w[3])) / 255);
    EXPECT_LE(max_diff(out.at(x, y), laid, 3), 8) << "cell " << cell;
  }
}

// Rows stored top to bottom, the 56-byte header with bit masks, RLE8 and
// RLE4, and GIF data that runs on with a full code table.
TEST(MakeJpeg, BmpAndGifKindsThatTheCommonDecodersRead) {
  // 250 colours need 8-bit RLE, and 16 colours fit the 4-bit form. The alpha x*5+y is reduced mod
  // 256 by the cast, and cell E (bottom row, x 16..31) is fully clear.
  const Indexed cells = noisy_cells(250, 16), cells16 = noisy_cells(16, 16);
  Image rgba = opaque(cells.rgb());
  for (std::uint32_t y = 0; y < rgba.height; ++y)
    for (std::uint32_t x = 0; x < 48; ++x) rgba.at(x, y)[3] = y >= 32 && x >= 16 && x < 32 ? 0 : std::uint8_t(x * 5 + y);
  // Every alpha is 0. The case using it expects an opaque picture, so a mask that leaves every
  // pixel clear is read as opaque.
  Image clear = rgba;
  for (std::uint32_t i = 0; i < clear.width * clear.height; ++i) clear.pixels[i * 4 + 3] = 0;
  // Left out: cell E, a stretch inside a noise row, the end of a row and the
  // top row's right half (the last data, so the end of picture comes early).
  Indexed holes = cells;
  for (std::uint32_t y = 0; y < holes.height; ++y)
    for (std::uint32_t x = 0; x < 48; ++x)
      if ((y >= 32 && x >= 16 && x < 32) || (y == 5 && x >= 10 && x < 20) || (y == 9 && x >= 40) || (y == 0 && x >= 24))
        holes.indices[y * 48 + x] = kRleSkip;
  // 157 noise rows give 189 rows, not a multiple of 8, so the interlaced passes end at different
  // lengths.
  const Indexed gif = noisy_cells(250, 160), gif_interlaced = noisy_cells(250, 157);
  // The masks are listed as red, green, blue, alpha. `argb` puts red in bits 16..23, while
  // `rgba_order` puts red in the lowest byte. The 5-6-5 masks keep only 5 or 6 bits per channel,
  // which is why that case allows a difference of 4.
  const std::uint32_t argb[4] = {0xff0000, 0xff00, 0xff, 0xff000000}, rgba_order[4] = {0xff, 0xff00, 0xff0000, 0xff000000};
  const std::uint32_t rgb565[4] = {0xf800, 0x07e0, 0x001f, 0};
  const DecodedCase cases[] = {
      {"bmp 24-bit top to bottom", encode_bmp_top_down(cells.rgb()), opaque(cells.rgb()), 0},
      {"bmp 32-bit top to bottom", encode_bmp_top_down(opaque(cells.rgb())), opaque(cells.rgb()), 0},
      {"bmp 56-byte header, 32-bit masks with alpha", encode_bmp_masks(rgba, 32, rgba_order), rgba, 0},
      {"bmp 56-byte header, alpha mask all clear", encode_bmp_masks(clear, 32, argb), opaque(cells.rgb()), 0},
      {"bmp 56-byte header, 16-bit 5-6-5", encode_bmp_masks(cells.rgb(), 16, rgb565), opaque(cells.rgb()), 4},
      {"bmp rle8", encode_bmp_rle(cells, 8), with_alpha(cells), 0},
      {"bmp rle4", encode_bmp_rle(cells16, 4), with_alpha(cells16), 0},
      {"bmp rle8 with pixels left out", encode_bmp_rle(holes, 8), with_alpha(holes), 0},
      {"gif full code table, no clear code", encode_gif_lzw(gif), with_alpha(gif), 0},
      {"gif full code table, cleared later", encode_gif_lzw(gif, false, 500), with_alpha(gif), 0},
      {"gif interlaced, full code table", encode_gif_lzw(gif_interlaced, true), with_alpha(gif_interlaced), 0},
  };
  for (const DecodedCase& c : cases) expect_decoded(c);
}

// How RLE data moves its cursor: a run past the end of its row is cut there,
// a delta jumps over pixels (left clear), and data that stops right after the
// last pixel needs no end of picture.
TEST(MakeJpeg, RleCursorCutsRunsAtTheRowAndJumpsOverDeltas) {
  // Compression 1 is RLE8. Rows are stored bottom first. "5,1" asks for five greens but only two
  // fit after the two reds. "0,0" ends the line, leaving the cursor at the middle row. The delta
  // "1,1" moves right 1 and up 1, to the top row's second pixel. "3,2" fills the rest with blue,
  // and the data ends without an end-of-picture code.
  const std::vector<std::uint8_t> palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  const Bytes data = {2, 0, 5, 1, 0, 0,  // bottom row: red red green green (the run cut)
                      0, 2, 1, 1,        // delta: the middle row and the top row's first pixel left out
                      3, 2};             // top row: blue to its end
  const std::optional<bw::picture::Picture> pic = decoded(bmp_file(4, 3, 8, 1, palette, data));
  ASSERT_TRUE(pic);
  ASSERT_EQ(pic->layout.channels, 4u);
  // The decoder's pixels run top row first: clear then three blues, a fully clear middle row, then
  // red, red, green, green. The fourth channel is there because pixels were left clear.
  const std::vector<std::uint8_t> want = {0, 0, 0, 0,   0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255,
                                          0, 0, 0, 0,   0, 0, 0, 0,     0, 0, 0, 0,     0, 0, 0, 0,
                                          255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  EXPECT_EQ(std::vector<std::uint8_t>(pic->pixels.begin(), pic->pixels.end()), want);
}

// Damaged data of the new kinds: nothing, and no crash.
TEST(MakeJpeg, DamagedRleAndLzwDataGiveNothing) {
  // With a minimum code size of 8, code 256 is clear, 257 is end, and 258 is the first new entry.
  // 258 right after a clear has no earlier code to build from. 300 is past the table. Code sizes 0
  // and 9 are expected to be refused. The RLE byte cases each stop inside a run, an absolute run
  // or a delta.
  const std::vector<std::uint8_t> palette = {255, 0, 0, 0, 255, 0};
  const Bytes rle8 = encode_bmp_rle(noisy_cells(250, 16), 8), rle4 = encode_bmp_rle(noisy_cells(16, 16), 4);
  const std::uint32_t argb[4] = {0xff0000, 0xff00, 0xff, 0xff000000};
  const Bytes masks = encode_bmp_masks(solid(9, 5, 4, {1, 2, 3, 4}), 32, argb);
  const Bytes gif = encode_gif_lzw(noisy_cells(250, 160));
  const Indexed four{4, 1, {0, 1, 0, 1}, palette};
  const std::pair<const char*, Bytes> cases[] = {
      {"rle8 absolute run cut short", bmp_file(4, 2, 8, 1, palette, {0, 5, 1, 0})},
      {"rle8 run without its index", bmp_file(4, 2, 8, 1, palette, {4, 1, 0, 0, 3})},
      {"rle8 delta without its steps", bmp_file(4, 2, 8, 1, palette, {4, 1, 0, 2, 1})},
      {"rle8 data stopping mid-picture", Bytes(rle8.begin(), rle8.begin() + std::ptrdiff_t(rle8.size() / 2))},
      {"rle4 data stopping mid-picture", Bytes(rle4.begin(), rle4.end() - 9)},
      {"rle8 at 4 bits a pixel", bmp_file(4, 2, 4, 1, palette, {4, 1, 0, 0, 4, 0, 0, 1})},
      {"masks with rows missing", Bytes(masks.begin(), masks.end() - 1)},
      {"masks at 24 bits a pixel", encode_bmp_masks(solid(9, 5, 3, {1, 2, 3}), 24, argb)},
      {"gif code past the table", gif_from_codes(four, 8, {{256, 9}, {0, 9}, {300, 9}, {257, 9}})},
      {"gif new entry's code right after a clear", gif_from_codes(four, 8, {{256, 9}, {258, 9}, {257, 9}})},
      {"gif end code before the last pixel", gif_from_codes(four, 8, {{256, 9}, {0, 9}, {1, 9}, {257, 9}})},
      {"gif data stopping mid-picture", gif_from_codes(four, 8, {{256, 9}, {0, 9}, {1, 9}})},
      {"gif smallest code size 0", gif_from_codes(four, 0, {{2, 2}, {0, 2}, {1, 2}, {0, 2}, {1, 2}, {3, 2}})},
      {"gif smallest code size 9", gif_from_codes(four, 9, {{512, 10}, {0, 10}, {1, 10}, {0, 10}, {1, 10}})},
      {"gif file stopping mid-data", Bytes(gif.begin(), gif.begin() + std::ptrdiff_t(gif.size() / 2))},
  };
  // Every damaged case must give nothing rather than a partial picture.
  for (const auto& [what, file] : cases) EXPECT_FALSE(make_jpeg(file, 320, 82)) << what;
  // The same stream whole is a picture.
  EXPECT_TRUE(make_jpeg(gif_from_codes(four, 8, {{256, 9}, {0, 9}, {1, 9}, {258, 9}, {257, 9}}), 320, 82));
}

// Orientation 6 turns 1280x960 into 960x1280. That fits to 240x320 and 480x640, and at 2400 it is
// not enlarged. One-pixel stripes average to (100,50,0) only when shrunk, so at full size only the
// blue half is checked.
TEST(MakeJpeg, LargeLossyWebpShrinksWhileDecodingAndStaysUpright) {
  // Stored left half one-pixel stripes of (200, 100, 0) and black, right half
  // blue; turned clockwise, the stripes' mean is on top once they are shrunk.
  Image photo = solid(1280, 960, 3, {0, 0, 255});
  for (std::uint32_t y = 0; y < 960; ++y)
    for (std::uint32_t x = 0; x < 640; ++x) std::memcpy(photo.at(x, y), x % 2 ? "\0\0\0" : "\xc8\x64\x00", 3);
  const Bytes webp = encode_webp(photo, false, 6);
  const std::uint8_t mean[3] = {100, 50, 0}, blue[3] = {0, 0, 255};
  for (auto [side, w, h] : {std::tuple{320u, 240u, 320u}, std::tuple{640u, 480u, 640u}, std::tuple{2400u, 960u, 1280u}}) {
    const Image out = make_picture(webp, side, 100);
    ASSERT_EQ(out.width, w) << side;
    ASSERT_EQ(out.height, h) << side;
    if (side < 2400) {
      EXPECT_LE(max_diff(out.at(w / 2, h / 4), mean, 3), 10) << side;
    }
    EXPECT_LE(max_diff(out.at(w / 2, 3 * h / 4), blue, 3), 10) << side;
  }
}

// `noise` takes each index from the top 8 bits of a 32-bit product, mod 250, scattering colours
// across the picture.
TEST(MakeJpeg, DecodedPixelsAreZeroedWhenReleased) {
  // Each shrunk to 64 x 48: at least that picture goes through wiping storage
  // (an 8-bit RGB one is encoded as it is, without a flattened copy);
  // decoders that hold the whole picture hold it there.
  struct Case {
    const char* what;
    Bytes file;
    bool whole;
  };
  const Image rgb = solid(200, 150, 3, {200, 100, 50}), rgba = solid(200, 150, 4, {200, 100, 50, 128});
  const Image red = solid(200, 150, 3, {255, 0, 0});
  Indexed noise{200, 150, {}, {}};
  for (unsigned i = 0; i < 250 * 3; ++i) noise.palette.push_back(std::uint8_t(i * 7));
  for (std::uint32_t i = 0; i < 200 * 150; ++i) noise.indices.push_back(std::uint8_t(i * 2654435761u >> 24) % 250);
  const std::uint32_t argb[4] = {0xff0000, 0xff00, 0xff, 0xff000000};
  const Case cases[] = {
      {"png", encode_png(rgb), false},
      {"png interlaced", encode_png_interlaced(rgb), true},
      {"jpeg", encode_jpeg(rgb), false},
      {"jpeg cmyk", encode_jpeg_cmyk(200, 150, {255, 128, 0, 255}), false},
      {"gif", encode_gif({rgb}), true},
      {"webp lossy", encode_webp(rgb, false), false},
      {"webp alpha", encode_webp(rgba, true), true},
      {"webp animation", encode_webp_animation({red, rgb}), false},
      {"tiff", encode_tiff(rgb), false},
      {"tiff tiled", encode_tiff_tiled(rgb), true},
      {"bmp", encode_bmp(rgb), true},
      {"bmp rle8", encode_bmp_rle(noise, 8), false},
      {"bmp 56-byte header", encode_bmp_masks(rgba, 32, argb), false},
      {"gif full code table", encode_gif_lzw(noise), true},
  };
  for (const Case& c : cases) {
    // Each case gets its own watch. The inner braces destroy make_jpeg's result while the watch is
    // still alive, so its release is counted before `dirty()` is read.
    ReleaseWatch watch;
    {
      auto jpeg = make_jpeg(c.file, 64, 82);
      ASSERT_TRUE(jpeg) << c.what;
    }
    EXPECT_EQ(watch.dirty(), 0u) << c.what;
    // 64*48*3 = 9216 bytes is the RGB thumbnail, so at least that much must pass through wiping
    // storage. For `whole` cases, a block of at least 200*150 bytes shows the full picture was
    // held there.
    EXPECT_GE(watch.bytes(), 64u * 48 * 3) << c.what;
    if (c.whole) {
      EXPECT_GE(watch.largest(), 200u * 150) << c.what;
    }
  }
}

TEST(MakeJpeg, AnythingElseGivesNothing) {
  const Bytes png = encode_png(solid(40, 30, 3, {1, 2, 3}));
  const Bytes jpeg = encode_jpeg(solid(40, 30, 3, {1, 2, 3}));
  const Bytes bmp = encode_bmp(solid(40, 30, 3, {1, 2, 3}));
  const std::string text = "just some text, not a picture\n";
  // Covers empty input, text, a PNG with only its signature, truncated PNG, JPEG and BMP files,
  // headers of GIF, WebP, TIFF and BMP with nothing after them, and a HEIC `ftyp` box.
  const Bytes cases[] = {
      {},
      Bytes(text.begin(), text.end()),
      Bytes(png.begin(), png.begin() + 8),
      Bytes(png.begin(), png.begin() + png.size() / 2),
      Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2),
      {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0},
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
      {'I', 'I', 0x2a, 0, 8, 0, 0, 0},
      {'B', 'M', 0, 0},
      Bytes(bmp.begin(), bmp.end() - 1),
      {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'},
  };
  for (const Bytes& b : cases) EXPECT_FALSE(make_jpeg(b, 320, 82)) << b.size();
  // Quality must lie in 1..100, so both 0 and 101 are refused.
  EXPECT_FALSE(make_jpeg(png, 320, 0));
  EXPECT_FALSE(make_jpeg(png, 320, 101));
}

// A chunk may state any length up to 2 GiB; libpng only warns when it is over
// the chunk limit and then asks for a buffer that long. A few bytes of file
// must not cost gigabytes, nor the time to wipe them.
TEST(MakeJpeg, ChunkLengthOverTheAllowanceIsNotAllocated) {
  const Bytes png = encode_png(solid(12, 9, 3, {1, 2, 3}));
  for (const std::uint32_t length : {0x30000000u, 0x7fffffffu}) {
    // 33 bytes is the 8-byte signature plus IHDR: 4 length, 4 type, 13 data and 4 CRC. The forged
    // chunk header, length big-endian then type `eXIf`, goes right after it, with no data or CRC
    // following.
    Bytes forged(png.begin(), png.begin() + 33);  // signature and IHDR
    for (int shift = 24; shift >= 0; shift -= 8) forged.push_back(std::uint8_t(length >> shift));
    for (const char c : {'e', 'X', 'I', 'f'}) forged.push_back(std::uint8_t(c));
    forged.insert(forged.end(), png.begin() + 33, png.end());
    ReleaseWatch watch;
    EXPECT_FALSE(make_jpeg(forged, 320, 82)) << length;
    // No block released during the call may reach 1 MiB, so the stated length was never allocated.
    EXPECT_LT(watch.largest(), std::size_t{1} << 20) << length;
  }
}

// The JPEG written: JFIF 1:1 without units, baseline, 4:4:4, the example
// tables scaled for the quality, nothing else.
TEST(MakeJpeg, BaselineJfif444WithScaledStandardTables) {
  // The luminance table in natural row order. The DQT segment stores it in zig-zag order, so entry
  // i is compared with kLuma[kZigzag[i]].
  static const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  for (int quality : {82, 90}) {
    auto out = make_jpeg(encode_png(solid(40, 30, 3, {9, 99, 199})), 320, std::uint8_t(quality));
    ASSERT_TRUE(out);
    const Bytes j(out->begin(), out->end());
    ASSERT_GE(j.size(), 4u);
    EXPECT_EQ(j[0], 0xff);
    EXPECT_EQ(j[1], 0xd8);
    EXPECT_EQ(j[j.size() - 2], 0xff);
    EXPECT_EQ(j[j.size() - 1], 0xd9);
    std::vector<int> markers;
    bool luma_checked = false;
    std::size_t pos = 2;
    // Walks marker segments until start of scan (0xda). Each length counts its own two bytes but
    // not the marker, hence `pos += 2 + len`, and `seg` points just past the length.
    while (pos + 4 <= j.size() && j[pos] == 0xff && j[pos + 1] != 0xda) {
      const int marker = j[pos + 1];
      const std::size_t len = std::size_t(j[pos + 2]) << 8 | j[pos + 3];
      const std::uint8_t* seg = j.data() + pos + 4;
      markers.push_back(marker);
      // In APP0, seg[5..6] is the version, seg[7] the units, and seg[8..11] the two densities.
      if (marker == 0xe0) {  // JFIF, units 0, density 1:1
        ASSERT_EQ(std::memcmp(seg, "JFIF\0", 5), 0);
        EXPECT_EQ(seg[7], 0);
        EXPECT_EQ((seg[8] << 8 | seg[9]), 1);
        EXPECT_EQ((seg[10] << 8 | seg[11]), 1);
      }
      // SOF0 means baseline. seg[5] is the component count, and each 3-byte component entry holds
      // sampling factors in its second byte, where 0x11 means 1x1, that is 4:4:4.
      if (marker == 0xc0) {  // three components, all 1 × 1
        ASSERT_EQ(seg[5], 3);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(seg[6 + c * 3 + 1], 0x11);
      }
      if (marker == 0xdb && seg[0] == 0) {  // table 0, zig-zag order
        static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
        // Scaling is 200 - 2q percent, rounded and held within 1..255. At q=82 the first entry is
        // (16*36 + 50)/100 = 6; at q=90 it is (16*20 + 50)/100 = 3.
        const int scale = 200 - 2 * quality;
        for (int i = 0; i < 64; ++i) {
          const int want = std::clamp((kLuma[kZigzag[i]] * scale + 50) / 100, 1, 255);
          EXPECT_EQ(seg[1 + i], want) << quality << " entry " << i;
        }
        luma_checked = true;
      }
      if (marker == 0xc4 && seg[0] == 0x00) {  // luminance DC: the Annex K code lengths
        const std::uint8_t bits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(seg + 1, bits, 16), 0);
      }
      pos += 2 + len;
    }
    EXPECT_TRUE(luma_checked);
    EXPECT_EQ(markers.front(), 0xe0);
    // Only APP0, DQT, SOF0 and DHT may come before the scan, so no EXIF, comment or progressive
    // frame is written.
    for (int m : markers) EXPECT_TRUE(m == 0xe0 || m == 0xdb || m == 0xc0 || m == 0xc4) << std::hex << m;
  }
}

// Shared with the observer below. `watched` names the one block of interest, and `watched_zeroed`
// stays false unless that block is released with every byte zero.
const void* watched = nullptr;
bool watched_zeroed = false;
void watch_release(const void* p, std::size_t n) {
  if (p != watched) return;
  watched_zeroed = true;
  for (std::size_t i = 0; i < n; ++i) watched_zeroed &= static_cast<const std::uint8_t*>(p)[i] == 0;
}

// The copy is taken before the move, because the moved buffer is expected to be wiped. The
// observer is installed only around `jpeg_data_url` and removed before the checks. `url` views
// `secret_url`, which must outlive it.
TEST(JpegDataUrl, Base64BehindThePrefixAndTheBytesWiped) {
  auto jpeg = make_jpeg(encode_png(solid(20, 20, 3, {5, 6, 7})), 320, 82);
  ASSERT_TRUE(jpeg);
  const Bytes copy(jpeg->begin(), jpeg->end());
  watched = jpeg->data();
  bw::set_release_observer(watch_release);
  const bw::SecretString secret_url = bw::jpeg_data_url(std::move(*jpeg));
  const std::string_view url = secret_url.view();
  bw::set_release_observer(nullptr);
  EXPECT_TRUE(watched_zeroed);
  const std::string_view prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  // Padded base64 always has a length that is a multiple of 4, and decoding it must give back the
  // JPEG bytes exactly.
  EXPECT_EQ((url.size() - prefix.size()) % 4, 0u);
  auto decoded = bw::decode_b64(url.substr(prefix.size()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(Bytes(decoded->begin(), decoded->end()), copy);
}

}  // namespace
