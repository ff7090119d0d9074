/*
 * Tests the compact JSON writer, the strict JSON reader for the index and the vault header, and
 * the record helpers. The writer emits each record's keys in declared order and writes an absent
 * optional as null. The reader refuses repeated keys, non-integer or out-of-range numbers, bad
 * escapes and bad UTF-8, and skips unknown keys, which the writer then drops. Index refusals all
 * report Error::index_corrupt. A listing can be built straight from the unlocked vault's index,
 * and it must match the text built through listing_of.
 */
#include "vault/folders.h"
#include "vault/json_writer.h"
#include "vault/records_json.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

// A 44-character base64 text that the reader keeps as text in the entry's key.
const std::string kKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// Builds an entry object with every required field. `extra` goes before the closing brace, so it
// must start with a comma.
std::string entry(const std::string& extra = "", const std::string& id = "e1") {
  return R"({"id":")" + id + R"(","name":"a.txt","size":3,"key":")" + kKey + R"(","added":5)" + extra + "}";
}

// Builds the object form of an index. `folders` and `entries` are comma-joined element texts, and
// empty strings give empty arrays.
std::string index_of(const std::string& folders, const std::string& entries, const std::string& version = "2") {
  return R"({"version":)" + version + R"(,"folders":[)" + folders + R"(],"entries":[)" + entries + "]}";
}

TEST(CompactJson, EscapesExactlyTheListedCharacters) {
  std::string out;
  // The length of 16 is given explicitly to cover every byte of the literal.
  append_json_string(out, std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 16));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
}

TEST(CompactJson, RecordsInDeclaredKeyOrderWithNulls) {
  Index index;
  EXPECT_EQ(serialize_index(index).view(), R"({"version":2,"folders":[],"entries":[]})");
  // 39 is the exact length of the text above: no trailing newline and no spaces.
  EXPECT_EQ(serialize_index(index).size(), 39u);

  FileItem item{"e1", SecretString("n"), 3, 4, 0, std::nullopt};
  // A nullopt folder is written as null, not left out.
  EXPECT_EQ(serialize_file_item(item), R"({"id":"e1","name":"n","size":3,"added":4,"modified":0,"folder":null})");
  // Escapes at either end and side by side, and plain runs between them.
  item.name.assign("\"a\n\x01\\b\"");
  EXPECT_EQ(serialize_file_item(item),
            R"({"id":"e1","name":"\"a\n\u0001\\b\"","size":3,"added":4,"modified":0,"folder":null})");
  item.name.assign("0123456789abcdef\"ghijklmnopqrstu\x1f\xc3\xa9vwxyz0123456789");
  EXPECT_EQ(serialize_file_item(item), R"({"id":"e1","name":"0123456789abcdef\"ghijklmnopqrstu\u001f)"
                                       "\xc3\xa9" R"(vwxyz0123456789","size":3,"added":4,"modified":0,"folder":null})");
  FolderItem folder{"f1", "Fotos", std::string("p"), 9};
  EXPECT_EQ(serialize_folder_item(folder), R"({"id":"f1","name":"Fotos","parent":"p","created":9})");
  // A size at the u64 maximum is written in full digits.
  EXPECT_EQ(serialize_path_info({"a\"b", 18446744073709551615ull}), R"({"name":"a\"b","size":18446744073709551615})");
}

TEST(CompactJson, ListingStraightFromTheIndexIsTheListingsText) {
  Index index;
  // The second folder nests in the first and has quotes in its name. Entry b lies in f2. Every
  // entry carries a key text that the listing must never contain.
  index.folders.push_back(Folder{"f1", "Fotos", std::nullopt, 7});
  index.folders.push_back(Folder{"f2", "Sub \"2\"", std::string("f1"), 8});
  for (const char* id : {"a", "b", "c"}) {
    Entry& e = index.entries.emplace_back();
    e.id = id;
    e.name.assign(std::string("nome\t") + id);
    e.key.assign("never listed");
    e.size = 3;
    e.added = 10;
    if (*id == 'b') e.folder = "f2";
  }
  Vault vault;
  // listing_of and listing_json need unlocked_vault to be set. The index is cloned into it with a
  // default Key32.
  vault.unlocked_vault.emplace(clone_index(index), Key32());
  auto listing = listing_of(vault);
  ASSERT_TRUE(listing);
  auto direct = listing_json(vault);
  ASSERT_TRUE(direct);
  // listing_json must give the same text as serializing the listing that listing_of builds.
  EXPECT_EQ(direct->view(), serialize_listing(*listing).view());
  EXPECT_EQ(direct->view().find("never listed"), std::string::npos);
  // All three entries share added 10, so c still comes before a.
  EXPECT_LT(direct->view().find("\"id\":\"c\""), direct->view().find("\"id\":\"a\""));  // newest first

  vault.unlocked_vault.reset();
  // With the vault locked, listing_json reports Error::locked rather than an empty listing.
  EXPECT_EQ(listing_json(vault).error(), Error::locked);
  Index empty;
  // The listing's arrays are named "folders" and "files", not "entries".
  EXPECT_EQ(serialize_listing_of(empty).view(), R"({"folders":[],"files":[]})");
}

TEST(CompactJson, IndexRoundTripsAndDropsUnknownKeys) {
  // Unknown keys with nested values, such as an array holding an object with null, are skipped in
  // both folders and entries. Version 7 is kept as given.
  std::string text = index_of(R"({"id":"f1","name":"F","parent":null,"created":7,"colour":[1,{"x":null}]})",
                              entry(R"(,"modified":9,"folder":"f1","colour":"red")"), "7");
  auto index = parse_index(text);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->version, 7u);
  ASSERT_EQ(index->entries.size(), 1u);
  EXPECT_EQ(index->entries[0].modified, 9u);
  // Re-serializing drops both "colour" keys and restores the declared key order.
  EXPECT_EQ(serialize_index(*index).view(),
            R"({"version":7,"folders":[{"id":"f1","name":"F","parent":null,"created":7}],"entries":[{"id":"e1","name":"a.txt","size":3,"key":")" +
                kKey + R"(","added":5,"modified":9,"folder":"f1"}]})");
}

TEST(StrictReader, IndexCases) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  const std::string max64 = "18446744073709551615";
  // The cases cover several rules. A bare array is the older layout and is accepted. A repeated
  // key is refused even when unknown or when one copy is escaped. Absent optional fields are fine,
  // but null is refused except for folder and parent. Numbers must be unsigned integers with no
  // fraction, exponent or leading zero, within u64 for size and u32 for version. Surrogates must
  // pair, raw control characters and non-shortest or surrogate UTF-8 are refused, and 200 nested
  // arrays are too deep.
  const Case cases[] = {
      {"minimal object", index_of("", ""), true},
      {"white space around", " \t\r\n" + index_of("", "") + "\n ", true},
      {"older bare array", "[" + entry() + "," + entry("", "e2") + "]", true},
      {"empty bare array", "[]", true},
      {"empty text", "", false},
      {"only white space", "  \n", false},
      {"trailing garbage", index_of("", "") + "x", false},
      {"two values", "[][]", false},
      {"missing folders", R"({"version":2,"entries":[]})", false},
      {"null folders", R"({"version":2,"folders":null,"entries":[]})", false},
      {"repeated version", R"({"version":2,"version":2,"folders":[],"entries":[]})", false},
      {"repeated unknown key", R"({"version":2,"x":1,"x":1,"folders":[],"entries":[]})", false},
      {"escaped key matches", R"({"v\u0065rsion":2,"folders":[],"entries":[]})", true},
      {"keys are case sensitive", R"({"Version":2,"folders":[],"entries":[]})", false},
      {"entry without modified", index_of("", entry()), true},
      {"entry with modified null", index_of("", entry(R"(,"modified":null)")), false},
      {"entry with folder null", index_of("", entry(R"(,"folder":null)")), true},
      {"entry with two names", index_of("", entry(R"(,"name":"b")")), false},
      {"entry missing key", index_of("", R"({"id":"e","name":"n","size":1,"added":1})"), false},
      {"size at u64 max", index_of("", R"({"id":"e","name":"n","size":)" + max64 + R"(,"key":"","added":1})"), true},
      {"size beyond u64", index_of("", R"({"id":"e","name":"n","size":18446744073709551616,"key":"","added":1})"),
       false},
      {"negative size", index_of("", R"({"id":"e","name":"n","size":-1,"key":"","added":1})"), false},
      {"fraction", index_of("", R"({"id":"e","name":"n","size":1.0,"key":"","added":1})"), false},
      {"exponent", index_of("", R"({"id":"e","name":"n","size":1e2,"key":"","added":1})"), false},
      {"leading zero", index_of("", R"({"id":"e","name":"n","size":01,"key":"","added":1})"), false},
      {"version beyond u32", index_of("", "", "4294967296"), false},
      {"version at u32 max", index_of("", "", "4294967295"), true},
      {"null name", index_of("", R"({"id":"e","name":null,"size":1,"key":"","added":1})"), false},
      {"folder without parent or created", index_of(R"({"id":"f","name":"F"})", ""), true},
      {"folder created null", index_of(R"({"id":"f","name":"F","created":null})", ""), false},
      {"surrogate pair", index_of(R"({"id":"f","name":"\ud83d\ude00"})", ""), true},
      {"lone high surrogate", index_of(R"({"id":"f","name":"\ud83d"})", ""), false},
      {"lone low surrogate", index_of(R"({"id":"f","name":"\ude00"})", ""), false},
      {"raw control character", index_of("{\"id\":\"f\",\"name\":\"a\tb\"}", ""), false},
      {"invalid UTF-8", index_of("{\"id\":\"f\",\"name\":\"\xc3\"}", ""), false},
      {"overlong UTF-8", index_of("{\"id\":\"f\",\"name\":\"\xc0\xaf\"}", ""), false},
      {"UTF-8 surrogate", index_of("{\"id\":\"f\",\"name\":\"\xed\xa0\x80\"}", ""), false},
      {"bad escape", index_of(R"({"id":"f","name":"\x"})", ""), false},
      // Past the first eight bytes, where texts are read a word at a time.
      {"control character after a long run", index_of("{\"id\":\"f\",\"name\":\"abcdefghijklmnop\tq\"}", ""), false},
      {"invalid UTF-8 after a long run", index_of("{\"id\":\"f\",\"name\":\"abcdefghijklmnop\xc3\"}", ""), false},
      {"unterminated long text", "{\"version\":2,\"folders\":[{\"id\":\"abcdefghijklmnopqrstuvwxyz", false},
      {"repeated key, once escaped", R"({"version":2,"v\u0065rsion":2,"folders":[],"entries":[]})", false},
      {"nine distinct keys", index_of("", entry(R"(,"a":1,"b":2,"c":3,"d":4)")), true},
      {"repeated key after nine", index_of("", entry(R"(,"a":1,"b":2,"c":3,"d":4,"a":5)")), false},
      {"element not an object", index_of("1", ""), false},
      {"array of header-like values", "[1,2]", false},
      {"deep unknown value", index_of("", entry(R"(,"x":)" + std::string(200, '[') + std::string(200, ']'))), false},
  };
  for (const Case& c : cases) {
    auto r = parse_index(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    // Every refusal reports the same Error::index_corrupt, whatever rule it broke.
    if (!r) {
      EXPECT_EQ(r.error(), Error::index_corrupt) << c.what;
    }
  }
}

TEST(StrictReader, OlderLayoutAndDecodedTexts) {
  // The bare array gets version 2, no folders, modified 0 and no folder.
  auto r = parse_index("[" + entry() + "]");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, 2u);
  EXPECT_TRUE(r->folders.empty());
  EXPECT_EQ(r->entries[0].key.view(), kKey);
  EXPECT_EQ(r->entries[0].modified, 0u);
  EXPECT_FALSE(r->entries[0].folder.has_value());

  auto f = parse_index(index_of(R"({"id":"f","name":"a\"\\\/\u00e9\ud83d\ude00\n"})", ""));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->folders[0].name, "a\"\\/\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_EQ(f->folders[0].created, 0u);
  EXPECT_FALSE(f->folders[0].parent.has_value());

  // An escape past the first 16 bytes, and a raw UTF-8 é at the end, both decode to the same two
  // bytes.
  auto g = parse_index(index_of(R"({"id":"f","name":"0123456789abcdef\u00e9xyz\"0123456789é"})", ""));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->folders[0].name, "0123456789abcdef\xc3\xa9xyz\"0123456789\xc3\xa9");
}

TEST(StrictReader, HeaderNeedsAllSevenFields) {
  const std::string full =
      R"({"version":1,"m_cost":65536,"t_cost":3,"p_cost":4,"salt":"s","nonce":"n","wrapped_key":"w"})";
  EXPECT_TRUE(deserialize_header(full));
  // An extra unknown key, even one with an object value, still parses. Leaving out wrapped_key,
  // adding text after the object, a null salt or a repeated m_cost all fail.
  EXPECT_TRUE(deserialize_header(full.substr(0, full.size() - 1) + R"(,"extra":{}})"));
  EXPECT_FALSE(deserialize_header(R"({"version":1,"m_cost":65536,"t_cost":3,"p_cost":4,"salt":"s","nonce":"n"})"));
  EXPECT_FALSE(deserialize_header(full + "\n}"));
  EXPECT_FALSE(deserialize_header(R"({"version":1,"m_cost":65536,"t_cost":3,"p_cost":4,"salt":null,"nonce":"n","wrapped_key":"w"})"));
  EXPECT_FALSE(deserialize_header(R"({"version":1,"m_cost":65536,"m_cost":1,"t_cost":3,"p_cost":4,"salt":"s","nonce":"n","wrapped_key":"w"})"));

  Header h{1, 65536, 3, 4, std::string(24, 'A'), std::string(16, 'B'), std::string(64, 'C')};
  std::string pretty = serialize_header_pretty(h);
  // The count of 221 works out as follows. There is a "{" line, then one line per field with a
  // two-space indent, ": " and a comma, except after wrapped_key. The lines are 16+19+15+15 for
  // the numbers, and 38+31+84 for the 24, 16 and 64-character texts, plus 2 and 1 for the braces.
  // No newline follows "}".
  EXPECT_EQ(pretty.size(), 221u);
  EXPECT_EQ(pretty.substr(0, 16), "{\n  \"version\": 1");
  EXPECT_EQ(pretty.substr(pretty.size() - 2), "\n}");
  auto back = deserialize_header(pretty);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->wrapped_key, h.wrapped_key);
  EXPECT_EQ(back->m_cost, 65536u);
}

TEST(Records, EntryPositionFindsTheFirstAndCloneCopiesKeys) {
  Index index;
  for (const char* id : {"a", "b", "b"}) {
    Entry e;
    e.id = id;
    e.key.assign(std::string("key-") + id);
    index.entries.push_back(std::move(e));
  }
  index.entries[2].size = 99;
  // With two entries named "b", the first, at position 1, is found. A missing id gives nullopt.
  EXPECT_EQ(entry_position(index.entries, "b"), 1u);
  EXPECT_EQ(entry_position(index.entries, "c"), std::nullopt);

  Index copy = clone_index(index);
  // clone_index copies the key texts, so a change to the original's key does not reach the copy.
  index.entries[0].key.assign("changed");
  EXPECT_EQ(copy.entries[0].key.view(), "key-a");
  FileItem item = file_item_of(copy.entries[2]);
  EXPECT_EQ(item.size, 99u);
  // file_item_of takes size from the entry, and its serialized form carries no key field.
  EXPECT_EQ(serialize_file_item(item).view().find("key"), std::string::npos);
}

}  // namespace
}  // namespace bw
