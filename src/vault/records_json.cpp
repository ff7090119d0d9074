// The records as JSON: the compact index and answers, the pretty vault.json,
// and the strict reading of both stored files.
#include "vault/records_json.h"

#include <string.h>

#include <algorithm>

#include "vault/json_reader.h"
#include "vault/json_writer.h"

namespace bw {
namespace {

using json::put_each;
using json::put_optional;
using json::put_string;
using json::put_u64;
using json::written;

// Writes the four folder members in a fixed order with no white space. The template takes any
// buffer with append and push_back, so the same writer fills both the wiping string and the framed
// byte buffer.
template <class Out>
void put_folder(Out& out, std::string_view id, std::string_view name, const std::optional<std::string>& parent,
                std::uint64_t created) {
  out.append("{\"id\":");
  put_string(out, id);
  out.append(",\"name\":");
  put_string(out, name);
  out.append(",\"parent\":");
  put_optional(out, parent);
  out.append(",\"created\":");
  put_u64(out, created);
  out.push_back('}');
}

// A file's fields; `key` only in the stored index, never towards the page.
template <class Out>
void put_file(Out& out, std::string_view id, std::string_view name, std::uint64_t size, const SecretString* key,
              std::uint64_t added, std::uint64_t modified, const std::optional<std::string>& folder) {
  out.append("{\"id\":");
  put_string(out, id);
  out.append(",\"name\":");
  put_string(out, name);
  out.append(",\"size\":");
  put_u64(out, size);
  if (key != nullptr) {
    out.append(",\"key\":");
    put_string(out, key->view());
  }
  out.append(",\"added\":");
  put_u64(out, added);
  out.append(",\"modified\":");
  put_u64(out, modified);
  out.append(",\"folder\":");
  put_optional(out, folder);
  out.push_back('}');
}

template <class Out>
void put_file_item(Out& out, const FileItem& f) {
  put_file(out, f.id, f.name.view(), f.size, nullptr, f.added, f.modified, f.folder);
}

// A Folder or a FolderItem: the same four fields.
template <class Out, class F>
void put_folder_record(Out& out, const F& f) {
  put_folder(out, f.id, f.name, f.parent, f.created);
}

template <class Out>
void put_index(Out& out, const Index& index) {
  out.append("{\"version\":");
  put_u64(out, index.version);
  out.append(",\"folders\":[");
  put_each(out, index.folders, [&](const Folder& f) { put_folder_record(out, f); });
  out.append("],\"entries\":[");
  put_each(out, index.entries, [&](const Entry& e) {
    put_file(out, e.id, e.name.view(), e.size, &e.key, e.added, e.modified, e.folder);
  });
  out.append("]}");
}

bool read_folder(json::Reader& ps, Folder& f) {
  bool id = false, name = false;
  // Each flag is set from the read's own result, so a member whose value fails to read counts as
  // missing and also fails the object. Only id and name are required: a folder without parent
  // stays at the top level, and one without created keeps 0. Unknown members are skipped, not
  // rejected.
  bool ok = ps.object([&](std::string_view key) {
    if (key == "id") return id = ps.string(f.id);
    if (key == "name") return name = ps.string(f.name);
    if (key == "parent") return ps.optional_text(f.parent);
    if (key == "created") return ps.u64(f.created);
    return ps.skip_value(3);
  });
  return ok && id && name;
}

bool read_entry(json::Reader& ps, Entry& e) {
  bool id = false, name = false, size = false, key_seen = false, added = false;
  // Five members are required. modified and folder may be absent, which leaves modified at 0 and
  // the entry at the top level.
  bool ok = ps.object([&](std::string_view key) {
    if (key == "id") return id = ps.string(e.id);
    if (key == "name") return name = ps.string(e.name);
    if (key == "size") return size = ps.u64(e.size);
    if (key == "key") return key_seen = ps.string(e.key);
    if (key == "added") return added = ps.u64(e.added);
    if (key == "modified") return ps.u64(e.modified);
    if (key == "folder") return ps.optional_text(e.folder);
    return ps.skip_value(3);
  });
  return ok && id && name && size && key_seen && added;
}

bool read_folders(json::Reader& ps, std::vector<Folder>& out) {
  // The element is appended before its object is read. If reading fails, the callers drop the
  // whole vector, so a half-filled folder or entry never escapes.
  return ps.array([&] { return read_folder(ps, out.emplace_back()); });
}

bool read_entries(json::Reader& ps, std::vector<Entry>& out) {
  return ps.array([&] { return read_entry(ps, out.emplace_back()); });
}

// About as many entries as `text` holds: each has one "key" member, and the
// same bytes cannot occur inside a string. The guess saves the growth of a
// large index's vector (copies and fresh pages) while it is read. Past the
// first MiB it is scaled from that MiB's count, with an eighth to spare: a
// low guess costs one growth, not a failure. It is never more than the
// smallest entry's text would allow, so that keys in unknown members cannot
// make it reserve much more than the text's size.
std::size_t likely_entries(std::string_view text) {
  static constexpr std::string_view kKeyMember = "\"key\":";
  static constexpr std::string_view kSmallestEntry = R"({"id":"","name":"","size":0,"key":"","added":0})";
  static constexpr std::size_t kSample = 1 << 20;
  // Only the first MiB is scanned, so the guess costs a bounded amount of work even on a very
  // large index.
  const std::string_view sample = text.substr(0, kSample);
  std::size_t n = 0;
  const char* p = sample.data();
  const char* const end = p + sample.size();
  // Each search resumes just past the previous hit, so matches never overlap and each byte of the
  // sample is looked at once.
  while (const void* hit = ::memmem(p, static_cast<std::size_t>(end - p), kKeyMember.data(), kKeyMember.size())) {
    ++n;
    p = static_cast<const char*>(hit) + kKeyMember.size();
  }
  // When the text is longer than the sample, the count is scaled up: 1000 hits in the first MiB of
  // a 4 MiB text give 1000 × 1.125 × 4 = 4500.
  if (text.size() > sample.size()) n = static_cast<std::size_t>(static_cast<double>(n) * 1.125 * static_cast<double>(text.size()) / static_cast<double>(sample.size()));
  // The cap divides by the 47-byte smallest entry. A 4 MiB text allows at most 89240 entries,
  // while a 200-byte text with 5 hits is cut to 4.
  return std::min(n, text.size() / kSmallestEntry.size());
}

bool read_index(json::Reader& ps, Index& index) {
  // All three members are required, so an index is rejected even when only its empty folders array
  // is missing.
  bool version = false, folders = false, entries = false;
  bool ok = ps.object([&](std::string_view key) {
    if (key == "version") return version = ps.u32(index.version);
    if (key == "folders") return folders = read_folders(ps, index.folders);
    if (key == "entries") return entries = read_entries(ps, index.entries);
    return ps.skip_value(2);
  });
  return ok && version && folders && entries;
}

}  // namespace

SecretString serialize_index(const Index& index) {
  return written<SecretString>([&](auto& out) { put_index(out, index); });
}

SecretBytes serialize_index_framed(const Index& index, std::size_t before, std::size_t after) {
  return written<SecretBytes>([&](auto& out) { put_index(out, index); }, before, after);
}

SecretString serialize_file_item(const FileItem& item) {
  return written<SecretString>([&](auto& out) { put_file_item(out, item); });
}

SecretString serialize_folder_item(const FolderItem& item) {
  return written<SecretString>([&](auto& out) { put_folder_record(out, item); });
}

SecretString serialize_listing(const Listing& listing) {
  return written<SecretString>([&](auto& out) {
    out.append("{\"folders\":[");
    put_each(out, listing.folders, [&](const FolderItem& f) { put_folder_record(out, f); });
    out.append("],\"files\":[");
    put_each(out, listing.files, [&](const FileItem& f) { put_file_item(out, f); });
    out.append("]}");
  });
}

SecretString serialize_listing_of(const Index& index) {
  return written<SecretString>([&](auto& out) {
    out.append("{\"folders\":[");
    put_each(out, index.folders, [&](const Folder& f) { put_folder_record(out, f); });
    out.append("],\"files\":[");
    // Walking the entries backwards gives the reverse of stored order, which is how the
    // newest-first files come out without sorting. The comma goes before every file but the first,
    // and the null key keeps file keys out.
    for (auto it = index.entries.rbegin(); it != index.entries.rend(); ++it) {
      if (it != index.entries.rbegin()) out.push_back(',');
      put_file(out, it->id, it->name.view(), it->size, nullptr, it->added, it->modified, it->folder);
    }
    out.append("]}");
  });
}

SecretString serialize_path_info(const PathInfo& info) {
  return written<SecretString>([&](auto& out) {
    out.append("{\"name\":");
    put_string(out, info.name);
    out.append(",\"size\":");
    put_u64(out, info.size);
    out.push_back('}');
  });
}

std::string serialize_header_pretty(const Header& h) {
  std::string out = "{\n";
  // Numbers always end with a comma because none of them is the last member. Only the text helper
  // is told whether it closes the object.
  auto num = [&](std::string_view key, std::uint64_t v) {
    out.append("  \"").append(key).append("\": ");
    put_u64(out, v);
    out.append(",\n");
  };
  auto text = [&](std::string_view key, std::string_view v, bool last) {
    out.append("  \"").append(key).append("\": ");
    put_string(out, v);
    out.append(last ? "\n" : ",\n");
  };
  num("version", h.version);
  num("m_cost", h.m_cost);
  num("t_cost", h.t_cost);
  num("p_cost", h.p_cost);
  text("salt", h.salt, false);
  text("nonce", h.nonce, false);
  // wrapped_key closes the object, so it alone has no trailing comma, and the brace follows with
  // no line feed.
  text("wrapped_key", h.wrapped_key, true);
  out.push_back('}');
  return out;
}

std::optional<Header> deserialize_header(std::string_view text) {
  json::Reader ps(text);
  Header h;
  unsigned seen = 0;
  bool ok = ps.object([&](std::string_view key) {
    // Marks the member as seen and passes the read's result through. The bits 1 to 64 stand for
    // the seven members, so all of them present sum to 127.
    auto field = [&](unsigned bit, bool read) {
      seen |= bit;
      return read;
    };
    if (key == "version") return field(1, ps.u32(h.version));
    if (key == "m_cost") return field(2, ps.u32(h.m_cost));
    if (key == "t_cost") return field(4, ps.u32(h.t_cost));
    if (key == "p_cost") return field(8, ps.u32(h.p_cost));
    if (key == "salt") return field(16, ps.string(h.salt));
    if (key == "nonce") return field(32, ps.string(h.nonce));
    if (key == "wrapped_key") return field(64, ps.string(h.wrapped_key));
    return ps.skip_value(2);
  });
  // A repeated member sets the same bit again, so it cannot make up for a missing one. Any absent
  // member leaves seen below 127, and at_end rejects text after the object.
  if (!ok || seen != 127 || !ps.at_end()) return std::nullopt;
  return h;
}

std::optional<Index> deserialize_index(std::string_view text) {
  json::Reader ps(text);
  Index index;
  // Reserving before the read avoids regrowing the vector of entries. Each growth would move keys
  // and names into fresh wiping blocks.
  index.entries.reserve(likely_entries(text));
  if (!read_index(ps, index) || !ps.at_end()) return std::nullopt;
  return index;
}

std::optional<std::vector<Entry>> deserialize_entries(std::string_view text) {
  json::Reader ps(text);
  std::vector<Entry> entries;
  entries.reserve(likely_entries(text));
  if (!read_entries(ps, entries) || !ps.at_end()) return std::nullopt;
  return entries;
}

Error index_parse_error_text() { return Error::index_corrupt; }

Result<Index> parse_index(std::string_view text) {
  // The object form is tried first, with a reader of its own. If that fails, the same text is read
  // again from its start as a bare array of entries.
  if (auto index = deserialize_index(text)) return std::move(*index);
  if (auto entries = deserialize_entries(text)) {
    Index index;
    // An index in the older array form has no folders; it is given version 2, the same as a
    // default Index.
    index.version = 2;
    index.entries = std::move(*entries);
    return index;
  }
  // Neither form matched. The caller gets one error, with no detail of where reading stopped.
  return index_parse_error_text();
}

}  // namespace bw
