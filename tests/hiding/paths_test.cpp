// Path components, parents and "inside" as hiding and restoring compare them.
#include <gtest/gtest.h>

#include "vault/hide.h"
#include "vault/paths.h"

namespace bw {
namespace {

// Trailing slashes and "." components are skipped, so "a//b///" and "/a/./b/./" both give "b". A
// path fails with bad_name when it has no component left, when its last real component is "..", or
// when its name is not valid UTF-8; the last three rows cover stray bytes, an overlong encoding
// and a surrogate.
TEST(FileNameOf, LastPlainComponent) {
  struct Case {
    const char* path;
    const char* name;  // nullptr: bad_name
  } cases[] = {
      {"/home/u/photo.jpg", "photo.jpg"},
      {"photo.jpg", "photo.jpg"},
      {"./photo.jpg", "photo.jpg"},
      {"a//b///", "b"},
      {"/a/b/.", "b"},
      {"/a/./b/./", "b"},
      {"/a/é ü.txt", "é ü.txt"},
      {".hidden", ".hidden"},
      {"...", "..."},
      {"", nullptr},
      {"/", nullptr},
      {"//", nullptr},
      {".", nullptr},
      {"./", nullptr},
      {"/a/..", nullptr},
      {"..", nullptr},
      {"/a/\xff\xfe", nullptr},
      {"/a/\xc0\xaf", nullptr},       // overlong "/"
      {"/a/\xed\xa0\x80", nullptr},   // a surrogate
  };
  for (const auto& c : cases) {
    auto got = file_name_of(c.path);
    if (c.name) {
      // ASSERT rather than EXPECT: dereferencing got after a failed lookup would read a value that
      // is not there.
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, c.name) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), Error::bad_name) << c.path;
    }
  }
}

// Paths are compared component by component after dropping empty and "." components, so
// "/data/vault2" is outside "/data/vault". Nothing is resolved: a relative path never matches an
// absolute directory, and ".." stays a component of its own. A directory counts as inside itself,
// and "/" contains "/x".
TEST(PathInside, ComparesWholeComponentsAsGiven) {
  struct Case {
    const char* path;
    const char* dir;
    bool inside;
  } cases[] = {
      {"/data/vault/vault.json", "/data/vault", true},
      {"/data/vault//files/x.bw", "/data/vault/", true},
      {"/data/./vault/x", "/data/vault", true},
      {"/data/vault", "/data/vault", true},
      {"/data/vault2/x", "/data/vault", false},
      {"/data/vaul", "/data/vault", false},
      {"data/vault/x", "/data/vault", false},  // relative is not made absolute
      {"/data/other/../vault/x", "/data/vault", false},
      {"/x", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_inside(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
}

// The parent of a bare name is the empty string, a trailing slash is ignored ("a/b/" gives "a"),
// and "." counts as a real component. The root, the empty path and "///" have no parent at all.
TEST(ParentOf, DropsTheLastComponent) {
  struct Case {
    const char* path;
    const char* parent;  // nullptr: none
  } cases[] = {
      {"/a/b/c.txt", "/a/b"}, {"/c.txt", "/"}, {"c.txt", ""},   {"a/b/", "a"},
      {"./c.txt", "."},       {"", nullptr},   {"/", nullptr},  {"///", nullptr},
  };
  for (const auto& c : cases) {
    auto got = parent_of(c.path);
    if (c.parent) {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, c.parent) << c.path;
    } else {
      EXPECT_FALSE(got) << c.path;
    }
  }
}

}  // namespace
}  // namespace bw
