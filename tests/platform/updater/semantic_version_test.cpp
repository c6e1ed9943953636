#include "platform/updater/semantic_version.h"

#include <gtest/gtest.h>

namespace lumirel {
namespace {

SemanticVersion v(std::string_view text) {
  auto parsed = parse_semantic_version(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error();
  return parsed.ok() ? *parsed : SemanticVersion{};
}

TEST(SemanticVersionTest, ReadsAndWritesBackEveryPart) {
  const auto parsed = v("12.0.3-rc.1.x-y+build.007.sha-1f");
  EXPECT_EQ(parsed.major, 12u);
  EXPECT_EQ(parsed.minor, 0u);
  EXPECT_EQ(parsed.patch, 3u);
  EXPECT_EQ(parsed.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(parsed.build, (std::vector<std::string>{"build", "007", "sha-1f"}));
  EXPECT_EQ(to_string(parsed), "12.0.3-rc.1.x-y+build.007.sha-1f");
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(SemanticVersionTest, RefusesWhatIsNoSemanticVersion) {
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "v1.0.0", " 1.0.0", "1.0.0 ", "01.0.0", "1.00.0",
                           "1.0.-1", "1.0.0-", "1.0.0+", "1.0.0-a..b", "1.0.0-01", "1.0.0+a+b",
                           "1.0.0-a_b", "1.0.x", "18446744073709551616.0.0", "1.0.0-ü"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_semantic_version(text).ok());
  }
  // Leading zeros are fine in build metadata and in alphanumeric pre-release identifiers.
  EXPECT_TRUE(parse_semantic_version("1.0.0-0a+001").ok());
}

TEST(SemanticVersionTest, OrdersByNumbersThenPreReleaseThenBuildMetadata) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  // Each row: lower < higher. Together they walk every rule of the order.
  const Case cases[] = {
      {"1.0.0", "1.0.1"},
      {"1.0.9", "1.1.0"},
      {"1.9.9", "2.0.0"},
      {"1.0.10", "1.0.11"},
      {"1.0.9", "1.0.10"},                    // numbers, not texts
      {"1.0.1-alpha", "1.0.1"},               // a pre-release before its release
      {"1.0.0", "1.0.1-alpha"},               // but after the release below it
      {"1.0.0-alpha", "1.0.0-alpha.1"},       // a longer list after its prefix
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric before alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},      // numeric identifiers by value
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-RC", "1.0.0-rc"},               // ASCII: upper case first
      {"1.0.0", "1.0.0+build"},               // no build metadata first
      {"1.0.0+build.2", "1.0.0+build.10"},
      {"1.0.0+7", "1.0.0+07"},                // equal values: leading zeros decide
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0-rc.1+zzz", "1.0.0"},            // pre-release outranks build metadata
      {"1.0.0+zzz", "1.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
    const auto lower = v(c.lower), higher = v(c.higher);
    EXPECT_LT(lower, higher);
    EXPECT_GT(higher, lower);
    EXPECT_NE(lower, higher);
  }
  EXPECT_EQ(v("1.0.0-rc.1+b.2"), v("1.0.0-rc.1+b.2"));
}

}  // namespace
}  // namespace lumirel
