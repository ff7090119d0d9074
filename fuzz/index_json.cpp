// The strict reader of the decrypted index: any input gives an index or the
// index sentence, and an index read back from its own compact form is the same.
#include <cstdlib>
#include <string_view>

#include "vault/records_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = bw::parse_index(text);
  if (!index) {
    if (index.error() != bw::Error::index_corrupt) std::abort();
    return 0;
  }
  bw::SecretString once = bw::serialize_index(*index);
  auto again = bw::parse_index(once.view());
  if (!again || bw::serialize_index(*again).view() != once.view()) std::abort();
  return 0;
}
