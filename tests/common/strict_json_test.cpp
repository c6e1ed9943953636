/*
 * Tests strict_json Record readers built for two small structs. A record reads from a JSON object
 * by key or from an array by field position. It applies presence rules and fails with a message
 * naming the problem. inner_record and outer_record each build their schema once in a
 * function-local static that every test shares. Reading can start from text with read or from an
 * already parsed nlohmann::json with read_value, and both follow the same rules.
 */
#include "common/strict_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumirel::strict_json {
namespace {

struct Inner {
  std::string name;
  std::uint32_t count = 0;
};

// The order of the field calls in outer_record fixes the array positions id, note, inner, items,
// any. The tests accept 4 or 5 elements: a trailing any may be left off, but inner sits in the
// middle and must appear, as null when empty.
struct Outer {
  std::string id;
  std::string note;                  // defaulted
  std::optional<Inner> inner;        // optional record
  std::vector<Inner> items;          // required list
  std::optional<nlohmann::json> any; // optional generic value
};

// Fields given no Presence are required; "missing field `name`" and the two-element array rule in
// the tests depend on that.
const Record<Inner>& inner_record() {
  static const auto r = Record<Inner>("Inner")
                            .field("name", &Inner::name, text())
                            .field("count", &Inner::count, u32());
  return r;
}

// note is defaulted, the std::optional members inner and any may be absent or null, and items is
// required like id.
const Record<Outer>& outer_record() {
  static const auto r = Record<Outer>("Outer")
                            .field("id", &Outer::id, text())
                            .field("note", &Outer::note, text(), Presence::defaulted)
                            .field("inner", &Outer::inner, inner_record())
                            .field("items", &Outer::items, list_of<Inner>(inner_record()))
                            .field("any", &Outer::any, any_value());
  return r;
}

// For example, nested_arrays(2) gives "[[]]", which is two levels of nesting.
std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// The forms are a keyed object, a positional array, keys in another order with nested records as
// arrays, and an array holding a keyed record with whitespace on both sides; each must give the
// same values.
TEST(StrictJson, ObjectAndArrayFormsReadTheSameRecord) {
  const char* forms[] = {
      R"({"id":"a","note":"n","inner":{"name":"x","count":7},"items":[{"count":1,"name":"y"}],"any":[1,"s"]})",
      R"(["a","n",["x",7],[["y",1]],[1,"s"]])",
      R"({"items":[["y",1]],"inner":["x",7],"id":"a","any":[1,"s"],"note":"n"})",
      " \t\r\n[\"a\",\"n\",{\"name\":\"x\",\"count\":7},[{\"name\":\"y\",\"count\":1}],[1,\"s\"]] \n",
  };
  for (const char* text : forms) {
    SCOPED_TRACE(text);
    auto r = outer_record().read(text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->id, "a");
    EXPECT_EQ(r->note, "n");
    ASSERT_TRUE(r->inner.has_value());
    EXPECT_EQ(r->inner->name, "x");
    EXPECT_EQ(r->inner->count, 7u);
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].name, "y");
    EXPECT_EQ(r->items[0].count, 1u);
    EXPECT_EQ(r->any, nlohmann::json::parse(R"([1,"s"])"));
  }
}

TEST(StrictJson, PresenceRules) {
  // Missing defaulted and optional fields, and null optional fields, read as empty.
  for (const char* text : {R"({"id":"a","items":[]})", R"({"id":"a","items":[],"inner":null,"any":null})",
                           R"(["a","",null,[]])", R"(["a","",null,[],null])"}) {
    SCOPED_TRACE(text);
    auto r = outer_record().read(text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->note, "");
    EXPECT_FALSE(r->inner.has_value());
    EXPECT_FALSE(r->any.has_value());
  }
}

// Each case only needs error_part to appear somewhere in the message. A defaulted field may be
// absent but not null, and repeating a known key fails even when both values are null.
TEST(StrictJson, Failures) {
  struct Case {
    const char* name;
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {"missing required", R"({"items":[]})", "missing field `id`"},
      {"missing list", R"({"id":"a"})", "missing field `items`"},
      {"null required", R"({"id":null,"items":[]})", "invalid type: null, expected a string"},
      {"null defaulted", R"({"id":"a","note":null,"items":[]})", "invalid type: null, expected a string"},
      {"number for text", R"({"id":5,"items":[]})", "expected a string"},
      {"object for text", R"({"id":{},"items":[]})", "invalid type: object, expected a string"},
      {"string for record", R"({"id":"a","inner":"x","items":[]})", "expected struct Inner"},
      {"object for list", R"({"id":"a","items":{}})", "expected an array of struct Inner"},
      {"scalar at top", R"("a")", "expected struct Outer"},
      {"repeated field", R"({"id":"a","id":"a","items":[]})", "duplicate field `id`"},
      {"repeated after null", R"({"id":"a","inner":null,"inner":null,"items":[]})", "duplicate field `inner`"},
      {"repeated nested", R"({"id":"a","items":[{"name":"y","count":1,"name":"z"}]})", "duplicate field `name`"},
      {"array too short", R"(["a"])", "invalid length 1, expected struct Outer with 4 to 5 elements"},
      {"array too long", R"(["a","",null,[],null,1])", "invalid length"},
      {"inner array short", R"({"id":"a","items":[["y"]]})", "struct Inner with 2 elements"},
      {"trailing value", R"({"id":"a","items":[]} {})", "parse error"},
      {"trailing character", R"({"id":"a","items":[]}x)", "parse error"},
      {"byte-order mark", "\xEF\xBB\xBF{\"id\":\"a\",\"items\":[]}", "byte-order mark"},
      {"truncated", R"({"id":"a","items":[)", "parse error"},
      {"comment", R"({"id":"a","items":[]} // c)", "parse error"},
      {"malformed skipped value", R"({"id":"a","items":[],"x":[1,]})", "parse error"},
      {"malformed any value", R"({"id":"a","items":[],"any":{"k":}})", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = outer_record().read(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
}

// Only plain non-negative integer literals in 0 to 4294967295 are accepted. "-0", "5.0" and "1e2"
// fail although their values fit, and 18446744073709551616 is 2^64, one past the unsigned 64-bit
// range.
TEST(StrictJson, UnsignedThirtyTwoBitNumbers) {
  struct Case {
    const char* number;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {{"0", 0u},          {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
                        {"-1", std::nullopt}, {"-0", std::nullopt},        {"5.0", std::nullopt},
                        {"1e2", std::nullopt}, {"\"5\"", std::nullopt},     {"true", std::nullopt},
                        {"18446744073709551616", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    auto r = inner_record().read(std::string(R"({"name":"n","count":)") + c.number + "}");
    ASSERT_EQ(r.ok(), c.expected.has_value()) << (r.ok() ? "" : r.error());
    if (c.expected) {
      EXPECT_EQ(r->count, *c.expected);
    }
  }
}

TEST(StrictJson, KeysMatchExactlyAfterUnescaping) {
  // An escaped key counts as its field; a case-changed key is an unknown key.
  auto r = inner_record().read(R"({"n\u0061me":"x","count":1,"Name":"ignored","NAME":2})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name, "x");
  auto missing = inner_record().read(R"({"Name":"x","count":1})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing field `name`"), std::string::npos);
}

// Unknown keys may repeat and hold any nested value, while a repeated known key is an error.
TEST(StrictJson, UnknownKeysAreSkippedAndMayRepeat) {
  auto r = inner_record().read(
      R"({"x":{"deep":[1,2,{"y":null}]},"name":"n","x":"again","count":3,"x":[true,false,1.5e300]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name, "n");
}

// Inside the generic value, the later "k" replaces the earlier one rather than failing as a
// duplicate.
TEST(StrictJson, GenericValueKeepsTheLaterOfRepeatedKeys) {
  auto r = outer_record().read(R"({"id":"a","items":[],"any":{"k":{"old":1},"b":2,"k":"new"}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r->any, nlohmann::json::parse(R"({"b":2,"k":"new"})"));
}

TEST(StrictJson, NestingLimit) {
  // Outer is level 1, so the generic value may open 126 more levels, not 127.
  auto at_limit = outer_record().read(R"({"id":"a","items":[],"any":)" + nested_arrays(126) + "}");
  EXPECT_TRUE(at_limit.ok()) << at_limit.error();
  auto past_limit = outer_record().read(R"({"id":"a","items":[],"any":)" + nested_arrays(127) + "}");
  ASSERT_FALSE(past_limit.ok());
  EXPECT_NE(past_limit.error().find("recursion limit"), std::string::npos);

  // Very deep input fails or is skipped without exhausting the stack.
  auto deep_value = outer_record().read(R"({"id":"a","items":[],"any":)" + nested_arrays(200000) + "}");
  EXPECT_FALSE(deep_value.ok());
  // The same depth under an unknown key is skipped and still reads, so skipping is not bound by
  // the limit.
  auto deep_skipped = outer_record().read(R"({"id":"a","items":[],"x":)" + nested_arrays(200000) + "}");
  EXPECT_TRUE(deep_skipped.ok()) << deep_skipped.error();
}

TEST(StrictJson, ReadsFromAParsedValueByTheSameRules) {
  auto ok = outer_record().read_value(
      nlohmann::json::parse(R"({"id":"a","inner":["x",7],"items":[],"extra":[[[[1]]]],"any":5})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->inner->count, 7u);
  EXPECT_EQ(*ok->any, 5);

  // A value built in code holds signed integers; non-negative ones are still unsigned.
  nlohmann::json built = {{"name", "n"}, {"count", 3}};
  auto from_code = inner_record().read_value(built);
  ASSERT_TRUE(from_code.ok()) << from_code.error();
  EXPECT_EQ(from_code->count, 3u);

  // The cases are a scalar for a record, an array that is too short, one that is too long, a
  // negative count, and null.
  for (const char* bad : {R"("s")", R"(["x"])", R"(["x",1,2])", R"({"name":"n","count":-1})", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(inner_record().read_value(nlohmann::json::parse(bad)).ok());
  }
}

}  // namespace
}  // namespace lumirel::strict_json
