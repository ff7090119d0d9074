// Reading a command's arguments: each type, absent keys, the first refusal kept.
#include <gtest/gtest.h>

#include "main/args.h"

namespace bw {
namespace {

// One row of the table: the JSON handed to a reader for command `c`, which reader method is called
// on key v, whether the reader should stay ok, and the reason expected after the fixed refusal
// prefix when it does not.
struct Case {
  const char* args;
  const char* kind;  // text, optional, list
  bool ok;
  const char* refusal_why;  // after "invalid args `v` for command `c`: "
};

// Each row builds a fresh reader, so no refusal carries over from one row to the next. The reason
// names the JSON kind that was found, such as null, integer, sequence or map. For a list with a
// bad element, only that element is judged against a string.
TEST(ArgReader, ReadsEachTypeAndRefusesTheRest) {
  const Case cases[] = {
      {R"({"v":"abc"})", "text", true, ""},
      {R"({"v":""})", "text", true, ""},
      {R"({})", "text", false, "command c missing required key v"},
      {R"({"v":null})", "text", false, "invalid type: null, expected a string"},
      {R"({"v":5})", "text", false, "invalid type: integer, expected a string"},
      {R"({"v":["a"]})", "text", false, "invalid type: sequence, expected a string"},
      {R"({"v":"x"})", "optional", true, ""},
      {R"({"v":null})", "optional", true, ""},
      {R"({})", "optional", true, ""},
      {R"({"v":true})", "optional", false, "invalid type: boolean, expected a string or null"},
      {R"({"v":[]})", "list", true, ""},
      {R"({"v":["a","b"]})", "list", true, ""},
      {R"({})", "list", false, "command c missing required key v"},
      {R"({"v":"a"})", "list", false, "invalid type: string, expected a sequence of strings"},
      {R"({"v":["a",1.5]})", "list", false, "invalid type: floating point, expected a string"},
      {R"({"v":null})", "list", false, "invalid type: null, expected a sequence of strings"},
      // Not an object at all: every key counts as absent.
      {R"([1,2])", "text", false, "command c missing required key v"},
      {R"(not json)", "optional", true, ""},
  };
  for (const Case& c : cases) {
    // The trace labels each failure with the kind and the raw arguments, so a failing row can be
    // found in the table.
    SCOPED_TRACE(std::string(c.kind) + " " + c.args);
    ArgReader r("c", c.args);
    std::string kind = c.kind;
    // The values read are discarded; this test checks only the state the call leaves behind in
    // ok() and refusal().
    if (kind == "text") (void)r.text("v");
    if (kind == "optional") (void)r.optional_text("v");
    if (kind == "list") (void)r.texts("v");
    EXPECT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      // The key and the command are both quoted in backquotes before the row's reason. For
      // example, the row with 5 under text expects the prefix followed by `invalid type: integer,
      // expected a string`.
      EXPECT_EQ(r.refusal(), std::string("invalid args `v` for command `c`: ") + c.refusal_why);
    }
  }
}

// One reader serves several keys in turn. texts keeps non-ASCII entries as they were given, an
// explicit null under optional_text gives nullopt, and secret_text returns a view equal to the
// plain text.
TEST(ArgReader, GivesTheValuesAndKeepsTheFirstRefusal) {
  ArgReader r("move_items", R"({"files":["a","ü"],"folders":[],"target":null,"key":"segredo-longo"})");
  EXPECT_EQ(r.texts("files"), (std::vector<std::string>{"a", "ü"}));
  EXPECT_TRUE(r.texts("folders").empty());
  EXPECT_EQ(r.optional_text("target"), std::nullopt);
  EXPECT_EQ(r.secret_text("key"), std::string_view("segredo-longo"));
  EXPECT_TRUE(r.ok());

  ArgReader bad("restore_file", R"({"id":7})");
  (void)bad.text("id");
  (void)bad.text("dest");  // absent too, but the first refusal stands
  // The refusal names id, not dest, which shows that the reader keeps the refusal from its first
  // failing read.
  EXPECT_EQ(bad.refusal(), "invalid args `id` for command `restore_file`: invalid type: integer, expected a string");
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// parse_json_value accepts any JSON text, not only objects. It yields a tree whose nodes carry a
// kind and, depending on that kind, keys, items or text.
TEST(JsonValue, AnyTextAsATree) {
  auto v = parse_json_value(R"( {"a":[1,2.5,"x\u00e9",null,true,{}],"a":"last","k":"segredo"} )");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->keys.size(), 2u);  // a repeated key keeps its last value
  EXPECT_EQ(v->find("a")->text.view(), "last");
  EXPECT_EQ(v->find("k")->kind, JsonValue::Kind::string);
  EXPECT_EQ(v->find("missing"), nullptr);
  auto arr = parse_json_value(R"([1,2.5,1e3,"x\u00e9",null,false])");
  ASSERT_TRUE(arr);
  using K = JsonValue::Kind;
  // Integers and other numbers are told apart: 1 is an integer, while both 2.5 and 1e3 count as
  // floating.
  const K kinds[] = {K::integer, K::floating, K::floating, K::string, K::null, K::boolean};
  ASSERT_EQ(arr->items.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(arr->items[i].kind, kinds[i]) << i;
  // The escape in the source is stored decoded, as UTF-8 bytes, rather than as the six characters
  // of the escape.
  EXPECT_EQ(arr->items[3].text.view(), "x\xc3\xa9");
  // Each of these must fail: empty input, an unclosed object, a key without a value, a trailing
  // comma, two values in a row, a leading zero and a lone surrogate escape.
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{} {}", "01", "\"\\ud800\""}) EXPECT_FALSE(parse_json_value(bad)) << bad;
}

}  // namespace
}  // namespace bw
