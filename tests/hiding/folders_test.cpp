// Folder names, moves and the folder commands over a real vault: order, siblings, saves.
#include <gtest/gtest.h>

#include "support.h"
#include "vault/clock.h"
#include "vault/folders.h"
#include "vault/vault.h"

namespace bw::test {
namespace {

// U+XXXX as UTF-8.
std::string u8(char32_t c) {
  // Picks the UTF-8 length from the code point's range: one byte below 0x80, two below 0x800,
  // three below 0x10000, else four. For U+3000, 0x3000>>12 is 3, giving lead byte E3, then 80 and
  // 80.
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    // For é (0xE9): 0xE9>>6 is 3, so C3; 0xE9&0x3F is 0x29, so A9, the "\xc3\xa9" used in the
    // length test.
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // For U+1F600 this yields F0 9F 98 80, so 120 copies make 480 bytes.
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Joins n copies of s; n of zero gives an empty string.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ValidateFolderName, TrimsExactlyTheWhiteSpaceCharacters) {
  // Each of these is tested at the start, between "a" and "b", and twice at the end; only the ends
  // may be cut.
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002,
                            0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029,
                            0x202F, 0x205F, 0x3000};
  for (char32_t c : white) {
    // Input is c a c b c c; the expected result keeps the inner c, so trimming never touches the
    // middle.
    auto got = validate_folder_name(u8(c) + "a" + u8(c) + "b" + u8(c) + u8(c));
    ASSERT_TRUE(got) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(*got, "a" + u8(c) + "b") << std::hex << static_cast<std::uint32_t>(c);
    // A name of nothing but white space trims to empty and is refused as empty, not kept as is.
    EXPECT_EQ(validate_folder_name(u8(c)).error(), Error::name_empty) << std::hex << static_cast<std::uint32_t>(c);
  }
  // Look like space but are not White_Space: kept.
  for (char32_t c : {char32_t{0x200B}, char32_t{0x180E}, char32_t{0xFEFF}, char32_t{0x1C}}) {
    // Placed on both sides of "a", these come back unchanged, so the trim does not treat them as
    // white space.
    auto got = validate_folder_name(u8(c) + "a" + u8(c));
    ASSERT_TRUE(got) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(*got, u8(c) + "a" + u8(c));
  }
  // A slash is not refused: the name is returned as given.
  EXPECT_EQ(validate_folder_name("").error(), Error::name_empty);
  EXPECT_EQ(*validate_folder_name("a/b"), "a/b");
}

TEST(ValidateFolderName, CountsScalarValuesNotBytes) {
  // The limit is 120 scalar values: 120 pass and 121 fail whether each takes two bytes or four.
  EXPECT_TRUE(validate_folder_name(repeat("\xc3\xa9", 120)));                   // é, 240 bytes
  EXPECT_EQ(validate_folder_name(repeat("\xc3\xa9", 121)).error(), Error::name_long);
  EXPECT_TRUE(validate_folder_name(repeat(u8(0x1F600), 120)));                  // 480 bytes, 240 UTF-16 units
  EXPECT_EQ(validate_folder_name(repeat(u8(0x1F600), 121)).error(), Error::name_long);
  // Two spaces, 120 x and one U+3000 make 123 values, yet it passes, so trimming runs before the
  // length check.
  EXPECT_TRUE(validate_folder_name("  " + repeat("x", 120) + u8(0x3000)));   // trimmed first
  // 60 + 1 + 60 is 121 values; the inner space is not trimmed, so it is too long.
  EXPECT_EQ(validate_folder_name(repeat("x", 60) + " " + repeat("x", 60)).error(), Error::name_long);
}

TEST(FolderNameTaken, FullUnicodeLowerCasingAmongSiblingsOnly) {
  // Builds a Folder with a created time of 0, which the name check does not read.
  auto folder = [](std::string id, std::string name, std::optional<std::string> parent) {
    return Folder{std::move(id), std::move(name), std::move(parent), 0};
  };
  // Four folders at the top level and one, "Inner", inside "a".
  const std::vector<Folder> folders = {
      folder("a", "Fotos", std::nullopt),
      folder("b", "ΟΔΟΣ", std::nullopt),            // final capital sigma lower-cases to ς
      folder("c", "\xc4\xb0stanbul", std::nullopt),  // İ lower-cases to i + U+0307
      folder("d", "caf\xc3\xa9", std::nullopt),      // precomposed é
      folder("e", "Inner", std::string("a")),
  };
  // A name to check, the parent whose children are compared, an id left out of the comparison (as
  // for a rename of that folder) and whether the name counts as taken.
  struct Case {
    const char* name;
    std::optional<std::string> parent;
    std::optional<std::string_view> excluded;
    bool taken;
  } cases[] = {
      {"fotos", std::nullopt, std::nullopt, true},
      {"FOTOS", std::nullopt, std::nullopt, true},
      {"Fotos", std::nullopt, "a", false},
      {"fotos", std::string("a"), std::nullopt, false},
      {"inner", std::string("a"), std::nullopt, true},
      {"inner", std::nullopt, std::nullopt, false},
      {"\xce\xbf\xce\xb4\xce\xbf\xcf\x82", std::nullopt, std::nullopt, true},   // οδος, final ς
      {"\xce\xbf\xce\xb4\xce\xbf\xcf\x83", std::nullopt, std::nullopt, false},  // οδοσ, plain σ
      {"i\xcc\x87stanbul", std::nullopt, std::nullopt, true},
      {"istanbul", std::nullopt, std::nullopt, false},
      {"cafe\xcc\x81", std::nullopt, std::nullopt, false},  // e + combining acute: not normalised
      {"CAF\xc3\x89", std::nullopt, std::nullopt, true},
  };
  // The name is printed with any failure so the failing case shows.
  for (const auto& c : cases)
    EXPECT_EQ(folder_name_taken(folders, c.name, c.parent, c.excluded), c.taken) << c.name;
}

// True when the target is one of the moved folders or lies below one; a folder may move below its
// own descendant's sibling but not below itself.
TEST(MovesIntoSelf, RefusesTheTargetItsAncestorsAndDeepOrLoopingChains) {
  // a > b > c, and d beside a.
  std::vector<Folder> folders = {{"a", "a", std::nullopt, 0},
                                 {"b", "b", std::string("a"), 0},
                                 {"c", "c", std::string("b"), 0},
                                 {"d", "d", std::nullopt, 0}};
  EXPECT_TRUE(moves_into_self(folders, "a", {"a"}));
  EXPECT_TRUE(moves_into_self(folders, "b", {"a"}));
  EXPECT_TRUE(moves_into_self(folders, "c", {"a"}));
  EXPECT_TRUE(moves_into_self(folders, "c", {"d", "b"}));
  // Moving c up into its ancestor a is allowed: only the target's own ancestors matter.
  EXPECT_FALSE(moves_into_self(folders, "a", {"c"}));
  EXPECT_FALSE(moves_into_self(folders, "d", {"a", "b"}));
  // With no folders moved nothing can be moved into itself.
  EXPECT_FALSE(moves_into_self(folders, "a", {}));

  // A chain of n folders: f0 at the top, each f(i) inside f(i-1).
  std::vector<Folder> chain;
  // f0 to f10000 is 10,001 folders, and f(i) has i parents above it.
  for (int i = 0; i <= 10000; ++i)
    chain.push_back({"f" + std::to_string(i), "x", i ? std::optional(std::string("f") + std::to_string(i - 1))
                                                       : std::nullopt, 0});
  chain.push_back({"free", "free", std::nullopt, 0});
  // The walk up from f9999 passes 9,999 parents, none of them "free", and is allowed; f10000 needs
  // 10,000 and is refused, so depth alone can refuse a move.
  EXPECT_FALSE(moves_into_self(chain, "f9999", {"free"}));  // 9,999 parents above
  EXPECT_TRUE(moves_into_self(chain, "f10000", {"free"}));  // 10,000 parents above
  // f0 is above f9999, so moving f0 there is refused within the allowed depth.
  EXPECT_TRUE(moves_into_self(chain, "f9999", {"f0"}));

  // A damaged index whose parents loop is refused, not walked for ever.
  std::vector<Folder> loop = {{"x", "x", std::string("y"), 0}, {"y", "y", std::string("x"), 0},
                              {"z", "z", std::nullopt, 0}};
  // x's parent is y and y's is x; the walk is cut off and answered as a move into itself.
  EXPECT_TRUE(moves_into_self(loop, "x", {"z"}));
}

using FolderTest = VaultTest;

TEST_F(FolderTest, ListingHasEveryFolderInOrderAndFilesNewestFirst) {
  // The name comes back trimmed of the spaces and tab, and a folder without a parent sits at the
  // top.
  auto one = add_folder(vault_, "  One\t", std::nullopt);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->name, "One");
  EXPECT_EQ(one->id.size(), 32u);
  EXPECT_FALSE(one->parent);
  EXPECT_LE(one->created, now_secs());
  EXPECT_GT(one->created, 1700000000u);
  auto two = add_folder(vault_, "Two", one->id);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->parent, one->id);
  FileItem a = hide_bytes(pattern(1), "A");
  FileItem b = hide_bytes(pattern(2), "B", one->id);
  FileItem c = hide_bytes(pattern(3), "C", two->id);

  // Folders appear in the order they were made; files newest first, so c, hidden last, leads.
  auto listing = listing_of(vault_);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->folders.size(), 2u);
  EXPECT_EQ(listing->folders[0].id, one->id);
  EXPECT_EQ(listing->folders[1].id, two->id);
  ASSERT_EQ(listing->files.size(), 3u);
  EXPECT_EQ(listing->files[0].id, c.id);
  EXPECT_EQ(listing->files[1].id, b.id);
  EXPECT_EQ(listing->files[2].id, a.id);
  EXPECT_EQ(listing->files[0].folder, two->id);

  // The index read back from the disk keeps the same folder order.
  Index stored = stored_index();
  ASSERT_EQ(stored.folders.size(), 2u);
  EXPECT_EQ(stored.folders[1].name, "Two");
}

TEST_F(FolderTest, CreateAndRenameKeepSiblingNamesApart) {
  auto top = add_folder(vault_, "Fotos", std::nullopt);
  ASSERT_TRUE(top);
  // Top-level names clash regardless of case, and a parent id that does not exist is refused as
  // gone.
  EXPECT_EQ(add_folder(vault_, "FOTOS", std::nullopt).error(), Error::folder_exists);
  EXPECT_EQ(add_folder(vault_, "x", std::string("missing")).error(), Error::target_gone);
  // The same name is allowed one level down, since only siblings are compared.
  auto inner = add_folder(vault_, "fotos", top->id);
  ASSERT_TRUE(inner);
  auto other = add_folder(vault_, "Other", std::nullopt);
  ASSERT_TRUE(other);

  // Renaming to a case variant of its own name passes because the folder itself is left out of the
  // clash check; the stored name is trimmed.
  EXPECT_TRUE(set_folder_name(vault_, top->id, " fOTOS "));
  EXPECT_EQ(uv().current_index.folders[0].name, "fOTOS");
  // Other cannot take "Fotos" while its sibling is "fOTOS".
  EXPECT_EQ(set_folder_name(vault_, other->id, "Fotos").error(), Error::folder_exists);
  EXPECT_EQ(set_folder_name(vault_, "missing", "y").error(), Error::folder_not_found);
  EXPECT_EQ(set_folder_name(vault_, other->id, "\t").error(), Error::name_empty);
  // None of the refused renames changed Other.
  EXPECT_EQ(uv().current_index.folders[2].name, "Other");
}

TEST_F(FolderTest, DeleteOnlyAnEmptyFolder) {
  auto parent = add_folder(vault_, "P", std::nullopt);
  auto child = add_folder(vault_, "C", parent->id);
  auto with_file = add_folder(vault_, "F", std::nullopt);
  ASSERT_TRUE(parent && child && with_file);
  hide_bytes(pattern(4), "in.txt", with_file->id);
  // A folder holding either a child folder or a file is refused; once its child is gone, P can be
  // removed.
  EXPECT_EQ(remove_folder(vault_, parent->id).error(), Error::folder_not_empty);
  EXPECT_EQ(remove_folder(vault_, with_file->id).error(), Error::folder_not_empty);
  EXPECT_EQ(remove_folder(vault_, "missing").error(), Error::folder_not_found);
  EXPECT_TRUE(remove_folder(vault_, child->id));
  EXPECT_TRUE(remove_folder(vault_, parent->id));
  auto listing = listing_of(vault_);
  ASSERT_EQ(listing->folders.size(), 1u);
  EXPECT_EQ(listing->folders[0].id, with_file->id);
}

TEST_F(FolderTest, MovesFilesAndFoldersButNeverAFolderBelowItself) {
  auto a = add_folder(vault_, "A", std::nullopt);
  auto b = add_folder(vault_, "B", a->id);
  auto c = add_folder(vault_, "C", b->id);
  auto t = add_folder(vault_, "T", std::nullopt);
  auto x_in_t = add_folder(vault_, "x", t->id);
  auto x = add_folder(vault_, "X", std::nullopt);
  ASSERT_TRUE(a && b && c && t && x_in_t && x);
  FileItem f = hide_bytes(pattern(4), "f.txt");

  // Moving a into itself, or into c below it, is refused whole: the file listed with it does not
  // move either.
  EXPECT_EQ(move_to_folder(vault_, {f.id}, {a->id}, a->id).error(), Error::move_into_self);
  EXPECT_EQ(move_to_folder(vault_, {f.id}, {a->id}, c->id).error(), Error::move_into_self);
  // A missing target is refused even when only folders are moved.
  EXPECT_EQ(move_to_folder(vault_, {}, {b->id}, "missing").error(), Error::target_gone);
  EXPECT_FALSE(uv().current_index.entries[0].folder);  // nothing moved by a refused call

  // Repeated ids and unknown ids are passed over and the call still succeeds.
  EXPECT_TRUE(move_to_folder(vault_, {f.id, f.id, "nope"}, {x->id, "nope"}, t->id));
  EXPECT_EQ(uv().current_index.entries[0].folder, t->id);
  EXPECT_EQ(uv().current_index.folders[5].parent, t->id);  // X now beside x in T
  // Moving c out of b into a, and then again into a where it already is, both succeed.
  EXPECT_TRUE(move_to_folder(vault_, {}, {c->id}, a->id));   // up to a grandparent
  EXPECT_TRUE(move_to_folder(vault_, {}, {c->id}, a->id));   // where it already is
  // No target puts the file and folder B back at the top level.
  EXPECT_TRUE(move_to_folder(vault_, {f.id}, {b->id}, std::nullopt));
  EXPECT_FALSE(uv().current_index.entries[0].folder);
  EXPECT_FALSE(uv().current_index.folders[1].parent);

  // Even a move of nothing writes the index again.
  const auto before = read_bytes(vault_.vault_dir / "index.bw");
  // Even with nothing to move the call still saves, so the index file's bytes change.
  EXPECT_TRUE(move_to_folder(vault_, {}, {}, std::nullopt));
  EXPECT_NE(read_bytes(vault_.vault_dir / "index.bw"), before);
}

// A change whose save fails is taken back: memory matches the disk again.
TEST_F(FolderTest, FailedSaveLeavesTheTreeAsItWas) {
  auto a = add_folder(vault_, "A", std::nullopt);
  auto b = add_folder(vault_, "B", std::nullopt);
  ASSERT_TRUE(a && b);
  FileItem f = hide_bytes(pattern(4), "f.txt", a->id);
  const auto listing_before = listing_of(vault_);
  const auto index_before = read_bytes(vault_.vault_dir / "index.bw");
  // A directory where the index's temporary file must go.
  fs::create_directory(vault_.vault_dir / "index.tmp");

  EXPECT_EQ(add_folder(vault_, "C", std::nullopt).error(), Error::io);
  EXPECT_EQ(set_folder_name(vault_, a->id, "Renamed").error(), Error::io);
  EXPECT_EQ(remove_folder(vault_, b->id).error(), Error::io);
  EXPECT_EQ(move_to_folder(vault_, {f.id}, {b->id}, a->id).error(), Error::io);
  fs::remove(vault_.vault_dir / "index.tmp");

  const auto after = listing_of(vault_);
  ASSERT_EQ(after->folders.size(), listing_before->folders.size());
  for (std::size_t i = 0; i < after->folders.size(); ++i) {
    EXPECT_EQ(after->folders[i].name, listing_before->folders[i].name);
    EXPECT_EQ(after->folders[i].parent, listing_before->folders[i].parent);
  }
  EXPECT_EQ(after->files[0].folder, a->id);
  EXPECT_EQ(uv().current_index.entries[0].key.size(), 44u);  // the snapshot kept the key
  // Besides memory, the index file on the disk is byte for byte what it was.
  EXPECT_EQ(read_bytes(vault_.vault_dir / "index.bw"), index_before);
}

// Deleting a folder whose id the index holds twice, with its save failing
// before the rename, after it, and after it with no way back: each folder
// ends where it was, in memory as on the disk, or both are gone from both.
TEST_F(FolderTest, FailedDeleteOfARepeatedIdPutsEachFolderBackInItsPlace) {
  // The shim matches rules by path suffix, so this suffix catches an fsync of the vault directory
  // itself.
  const std::string vault_name = "/" + vault_.vault_dir.filename().string();
  const struct {
    std::string fault;
    bool done;
  } cases[] = {
      {"rename:/index.bw", false},
      {"fsync:" + vault_name, false},
      {"fsync:" + vault_name + ";rename:/index.bw:1", true},
  };
  auto names = [](const Index& index) {
    std::string out;
    for (const Folder& f : index.folders) out += f.name + " ";
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Starts each case from a fresh vault so no earlier case's folders remain.
    SetUp();
    for (const char* name : {"X", "A", "B"}) ASSERT_TRUE(add_folder(vault_, name, std::nullopt));
    std::vector<Folder>& folders = uv().current_index.folders;
    const std::string x = folders[0].id;
    // Gives X2 the same id as X at position 2, making the order X A X2 B, and saves that as the
    // starting state.
    folders.insert(folders.begin() + 2, Folder{x, "X2", std::nullopt, 1});
    ASSERT_TRUE(save_index(vault_));
    Status got;
    {
      // The fault rules apply only inside this block, so the checks below read the disk normally.
      Fault fault(c.fault);
      got = remove_folder(vault_, x);
    }
    EXPECT_EQ(bool(got), c.done);
    // A delete that stands removes both entries with that id; one that is taken back returns both,
    // each to its own place.
    const std::string expected = c.done ? "A B " : "X A X2 B ";
    EXPECT_EQ(names(uv().current_index), expected);
    EXPECT_EQ(names(stored_index()), expected);
  }
}

// A change is answered as done only once the index's new name is on the disk.
TEST_F(FolderTest, ChangeIsNotDoneUntilTheIndexIsOnTheDisk) {
  // Starts as an error, so only a successful add could make it true.
  Result<FolderItem> got = Error::io;
  {
    // The fsync of the vault directory comes after the index's rename, so the add fails even
    // though the new file already has its name, and memory is put back with no folder.
    Fault fault("fsync:/" + vault_.vault_dir.filename().string());
    got = add_folder(vault_, "C", std::nullopt);
  }
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Error::io);
  EXPECT_TRUE(uv().current_index.folders.empty());
}

}  // namespace
}  // namespace bw::test
