// The picture pipeline against any bytes: every input ends in JPEG bytes or in
// nothing, within the decoding allowance, never in a crash or a leak. The last
// byte picks the side, so the fit, the box filter and the reduced JPEG decode
// are all reached by small inputs.
#include <cstdlib>

#include "vault/pictures/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::uint32_t kSides[4] = {320, 2400, 7, 1};
  const std::uint32_t side = size ? kSides[data[size - 1] & 3] : 320;
  auto jpeg = bw::make_jpeg({data, size}, side, 82);
  if (jpeg) {
    const auto& j = *jpeg;
    if (j.size() < 4 || j[0] != 0xff || j[1] != 0xd8 || j[j.size() - 2] != 0xff || j[j.size() - 1] != 0xd9)
      std::abort();
  }
  return 0;
}
