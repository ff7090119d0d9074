// The orientation tag of an EXIF block, read through libexif.
#include <cstring>

#include <libexif/exif-data.h>

#include "vault/pictures/decode.h"

namespace bw::picture {

int exif_orientation(std::span<const std::uint8_t> exif) {
  static const std::uint8_t kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  // libexif wants the "Exif\0\0" header; PNG and WebP often store the TIFF structure alone.
  SecretBytes block;  // part of the decrypted file
  if (exif.size() < 6 || std::memcmp(exif.data(), kHeader, 6) != 0) {
    block.assign(kHeader, kHeader + 6);
    block.insert(block.end(), exif.begin(), exif.end());
    exif = block;
  }
  if (exif.size() > 0xFFFFFFFFu) return 1;
  ExifData* data = exif_data_new();
  if (!data) return 1;
  // Read what is there, no more: no "fixing" that invents tags.
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data, exif.data(), static_cast<unsigned>(exif.size()));
  int orientation = 1;
  if (ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)) {
    if (e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data && e->size >= 2)
      orientation = exif_get_short(e->data, exif_data_get_byte_order(data));
  }
  exif_data_unref(data);
  return sane_orientation(orientation);
}

}  // namespace bw::picture
