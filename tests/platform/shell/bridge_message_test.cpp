#include "platform/shell/bridge_message.h"

#include <gtest/gtest.h>

namespace lumirel::shell {
namespace {

TEST(BridgeMessage, ReadsTheNameTheArgumentTextAsThePageWroteItAndTheKey) {
  struct Case {
    const char* message;
    const char* command;
    const char* args;
    const char* key = "";
  } cases[] = {
      {R"({"cmd":"seek_local","args":"{\"positionMs\":1500.0}","key":"9f0c"})", "seek_local",
       R"({"positionMs":1500.0})", "9f0c"},
      {R"({"cmd":"get_tageston","key":5})", "get_tageston", "{}", ""},  // no key, refused by the window
      {R"({"cmd":"get_tageston","args":"{}"})", "get_tageston", "{}"},
      {R"({"cmd":"get_tageston"})", "get_tageston", "{}"},
      {R"({"cmd":"get_tageston","args":null})", "get_tageston", "{}"},
      {R"({"cmd":"plugin:event|listen","args":{"event":"now-playing","handler":3}})", "plugin:event|listen",
       R"({"event":"now-playing","handler":3})"},
      {R"({"cmd":"x","args":"not json at all"})", "x", "not json at all"},  // the handler refuses it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto m = parse_bridge_message(c.message);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->command, c.command);
    EXPECT_EQ(m->args_json, c.args);
    EXPECT_EQ(m->key, c.key);
  }
}

TEST(BridgeMessage, RefusesWhatIsNoCall) {
  for (const char* message : {"", "null", "\"get_tageston\"", "[]", R"({"args":"{}"})", R"({"cmd":""})",
                              R"({"cmd":5})", R"({"cmd":"x","args":5})", R"({"cmd":"x","args":[1]})"}) {
    SCOPED_TRACE(message);
    auto m = parse_bridge_message(message);
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(m.error().starts_with("Invalid call: ")) << m.error();
  }
}

TEST(BridgeMessage, AKeyMatchesOnlyTheWholeKey) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::string given;
    bool matches;
  } cases[] = {
      {"the key", key, true},
      {"no key", "", false},
      {"the key cut short", key.substr(0, 31), false},
      {"one digit more", key + "0", false},
      {"the last digit changed", key.substr(0, 31) + "e", false},
      {"the first digit changed", "1" + key.substr(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bridge_key_matches(c.given, key), c.matches);
  }
  EXPECT_FALSE(bridge_key_matches("", "")) << "a window without a key lets nothing through";
}

}  // namespace
}  // namespace lumirel::shell
