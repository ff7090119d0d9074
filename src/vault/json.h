// The compact JSON of the records and the strict reader of stored JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "vault/error.h"
#include "vault/records.h"

namespace bw {

// Compact forms: keys in declared order, no white space, absent optionals as null.
// The index carries file keys and names, so its text lives in wiping storage.
// Answers carry names, so they are kept in wiping storage as well.
SecretString serialize_index(const Index& index);
// The same text with `before` spare bytes ahead of it and `after` behind it,
// so that it can be sealed where it lies.
SecretBytes serialize_index_framed(const Index& index, std::size_t before, std::size_t after);
SecretString serialize_file_item(const FileItem& item);
SecretString serialize_folder_item(const FolderItem& item);
SecretString serialize_listing(const Listing& listing);
SecretString serialize_path_info(const PathInfo& info);

// Appends `s` as a JSON string with exactly the escapes of the compact form.
void append_json_string(std::string& out, std::string_view s);
void append_json_string(SecretString& out, std::string_view s);

// The pretty two-space form of vault.json (no line feed after the brace).
std::string serialize_header_pretty(const Header& h);

// Strict readers of one whole JSON text. A reading error carries no detail
// (nullopt); each caller gives it its own sentence.
std::optional<Header> deserialize_header(std::string_view text);
std::optional<Index> deserialize_index(std::string_view text);
std::optional<std::vector<Folder>> deserialize_folders(std::string_view text);
std::optional<std::vector<Entry>> deserialize_entries(std::string_view text);

// The decrypted index: the object form, else the older bare array of entries.
Result<Index> parse_index(std::string_view text);

// Any JSON text as a tree, for command arguments. Texts (which may hold the
// vault key) live in wiping storage; a repeated key keeps its last value.
struct JsonValue {
  enum class Kind { null, boolean, integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  SecretString text;  // Kind::string
  // Kind::array: the elements. Kind::object: the members' values, in order,
  // with their keys at the same positions in `keys`.
  std::vector<JsonValue> items;
  std::vector<std::string> keys;

  // The member with this key, or null.
  const JsonValue* find(std::string_view key) const;
};
std::optional<JsonValue> parse_json_value(std::string_view text);

// Turns any reading error of the index into its sentence.
Error index_parse_error_text();

}  // namespace bw
