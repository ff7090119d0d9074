// The compact JSON writer.
#include "vault/json_writer.h"

namespace bw {

void append_json_string(std::string& out, std::string_view s) { json::put_string(out, s); }
void append_json_string(SecretString& out, std::string_view s) { json::put_string(out, s); }

}  // namespace bw
