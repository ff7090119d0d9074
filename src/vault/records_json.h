// The records as JSON: the compact index and answers, the pretty vault.json,
// and the strict reading of both stored files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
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
// The same text as serialize_listing(listing_of(...)) of this index, written
// straight from it: every folder in stored order, every file newest first.
SecretString serialize_listing_of(const Index& index);
SecretString serialize_path_info(const PathInfo& info);

// The pretty two-space form of vault.json (no line feed after the brace).
std::string serialize_header_pretty(const Header& h);

// Strict readers of one whole JSON text. A reading error carries no detail
// (nullopt); each caller gives it its own sentence.
std::optional<Header> deserialize_header(std::string_view text);
std::optional<Index> deserialize_index(std::string_view text);
std::optional<std::vector<Entry>> deserialize_entries(std::string_view text);

// The decrypted index: the object form, else the older bare array of entries.
Result<Index> parse_index(std::string_view text);

// Turns any reading error of the index into its sentence.
Error index_parse_error_text();

}  // namespace bw
