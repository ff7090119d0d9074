// The vault header reader: any input gives a header or the corrupt sentence, and
// the pretty form of a header reads back as the same header.
#include <cstdlib>
#include <string_view>

#include "vault/records_json.h"
#include "vault/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto header = bw::parse_vault_header(text);
  if (!header) {
    if (header.error() != bw::Error::corrupt) std::abort();
    return 0;
  }
  std::string pretty = bw::serialize_header_pretty(*header);
  auto again = bw::parse_vault_header(pretty);
  if (!again || bw::serialize_header_pretty(*again) != pretty) std::abort();
  return 0;
}
