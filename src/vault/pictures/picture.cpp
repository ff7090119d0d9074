// make_jpeg: format by signature, decode, upright, fit, flatten, encode; and the data URL.
#include "vault/pictures/picture.h"

#include <cstring>
#include <new>

#include <unicode/utf8.h>

#include "base/base64.h"
#include "vault/pictures/decode.h"
#include "vault/pictures/jpeg_writer.h"

namespace bw {

using namespace picture;

// The answer comes from the name alone, from the extension of its last path component.
bool is_previewable_image(std::string_view name) {
  // The last component as a path has it: trailing separators and "." steps
  // do not count.
  for (;;) {
    // A lone "/" is kept. Example: "a/b.PNG/./" loses "/", then "/.", and stops at "a/b.PNG".
    if (name.size() > 1 && name.back() == '/') {
      name.remove_suffix(1);
    } else if (name.size() > 2 && name.ends_with("/.")) {
      name.remove_suffix(2);
    } else {
      break;
    }
  }
  const std::size_t slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Empty, "." and ".." components name no file.
  if (last.empty() || last == "." || last == "..") return false;
  const std::size_t dot = last.rfind('.');
  // A name with no dot, or with only a leading one as in ".png", has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = last.substr(dot + 1);
  // The accepted extensions are ASCII, so ASCII lower-casing of valid UTF-8
  // decides exactly as full Unicode lower-casing would.
  std::string lower;
  // U8_NEXT sets c negative on any ill-formed sequence, so an extension that is not valid UTF-8 is
  // refused.
  for (std::size_t i = 0; i < ext.size();) {
    UChar32 c = 0;
    U8_NEXT(ext.data(), i, ext.size(), c);
    if (c < 0) return false;
  }
  for (char c : ext) lower.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  static constexpr std::string_view kExtensions[] = {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp"};
  for (std::string_view e : kExtensions)
    if (lower == e) return true;
  return false;
}

namespace picture {

std::optional<Format> detect_format(std::span<const std::uint8_t> b) {
  auto starts = [b](std::string_view sig, std::size_t at = 0) {
    return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
  };
  using namespace std::string_view_literals;
  // Each test requires the input to be at least as long as the signature, so short input simply
  // fails it. The WebP test needs 12 bytes: "RIFF" at 0 and "WEBP" at 8.
  if (starts("\x89PNG\r\n\x1a\n"sv)) return Format::png;
  if (starts("\xff\xd8\xff"sv)) return Format::jpeg;
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return Format::gif;
  if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return Format::webp;
  // These are the little- and big-endian TIFF headers: the byte-order mark, then 42 in that order.
  if (starts("II\x2a\x00"sv) || starts("MM\x00\x2a"sv)) return Format::tiff;
  if (starts("BM"sv)) return Format::bmp;
  return std::nullopt;
}

}  // namespace picture

std::optional<SecretBytes> make_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t side,
                                     std::uint8_t quality) noexcept {
  // Quality outside 1 to 100 is refused before any decoding work.
  if (quality < 1 || quality > 100) return std::nullopt;
  try {
    const std::optional<Format> format = detect_format(bytes);
    if (!format) return std::nullopt;
    // The builder and the decoder share one allowance, so the picture buffer and the decoder's own
    // tables count against the same total.
    Budget budget(kDecodeAllowance);
    PictureBuilder builder(side, budget);
    bool decoded = false;
    switch (*format) {
      case Format::png: decoded = decode_png(bytes, builder, budget); break;
      case Format::jpeg: decoded = decode_jpeg(bytes, builder, budget); break;
      case Format::gif: decoded = decode_gif(bytes, builder, budget); break;
      case Format::webp: decoded = decode_webp(bytes, builder, budget); break;
      case Format::tiff: decoded = decode_tiff(bytes, builder, budget); break;
      case Format::bmp: decoded = decode_bmp(bytes, builder, budget); break;
    }
    if (!decoded) return std::nullopt;
    // finish gives nothing unless every row was pushed, so a decoder that stopped early yields no
    // picture.
    std::optional<Picture> pic = builder.finish();
    if (!pic) return std::nullopt;
    // The orientation is whatever the decoder recorded on the builder. The builder fitted the
    // stored picture with that orientation in mind, so the turned result fits side × side.
    Picture upright = apply_orientation(std::move(*pic), builder.orientation());
    // The layout is copied here because upright is moved into flattened_rgb on the next line.
    const Layout size = upright.layout;
    const PixelBuffer rgb = flattened_rgb(std::move(upright));
    return encode_jpeg(rgb.data(), size.width, size.height, quality);
  } catch (...) {
    return std::nullopt;
  }
}

SecretString jpeg_data_url(SecretBytes jpeg) {
  static constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  SecretString url;
  // Base64 takes 4 characters per started 3 bytes, so 10 bytes give 16.
  url.reserve(kPrefix.size() + (jpeg.size() + 2) / 3 * 4);
  url.append(kPrefix);
  url.append(encode_b64_secret(jpeg).view());
  // The JPEG was taken by value, so this copy is wiped once it is encoded.
  wipe(jpeg);
  return url;
}

}  // namespace bw
