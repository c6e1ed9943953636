/*
 * Checks that parse_semantic_version splits a release into major, minor, patch, pre-release and
 * build parts. It also checks that malformed text fails with an error that begins by naming the
 * input. Finally, compare_versions must order a fixed ascending list in both directions.
 */
#include "platform/shell/product_info.h"

#include <gtest/gtest.h>

namespace lumirel::shell {
namespace {

TEST(SemanticVersion, ParsesReleasesAndRefusesMalformedVersions) {
  auto v = parse_semantic_version("1.0.0");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, (SemanticVersion{1, 0, 0, "", ""}));
  auto full = parse_semantic_version("2.10.3-rc.1+build.7");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full, (SemanticVersion{2, 10, 3, "rc.1", "build.7"}));
  // The refused inputs cover missing or extra parts, leading zeros, empty pre-release, build or
  // dot-separated identifiers, a prefix, a non-digit, a non-ASCII letter, and a number too large
  // to hold.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b", "v1.0.0",
                          "1.0.x", "1.0.0-ä", "99999999999999999999.0.0"}) {
    SCOPED_TRACE(bad);
    auto r = parse_semantic_version(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("invalid version " + std::string(bad) + ": ")) << r.error();
  }
}

TEST(SemanticVersion, OrdersReleases) {
  // Each is older than the next.
  const char* ordered[] = {"0.9.9",       "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",         "1.0.0+build.1",    "1.0.1",
                           "1.1.0",       "2.0.0"};
  // Beta.2 before beta.11 shows that numeric identifiers compare as numbers, and alpha before
  // alpha.1 shows that a shorter identifier list sorts first. Any pre-release precedes its
  // release, and 1.0.0+build.1 still orders after 1.0.0.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    auto a = parse_semantic_version(ordered[i]);
    auto b = parse_semantic_version(ordered[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_LT(compare_versions(*a, *b), 0);
    EXPECT_GT(compare_versions(*b, *a), 0);
  }
  auto same = parse_semantic_version("1.0.0");
  EXPECT_EQ(compare_versions(*same, *same), 0);
}

}  // namespace
}  // namespace lumirel::shell
