/*
 * Tests update_target_keys and read_release_manifest. Target keys join system, processor and kind,
 * in the order in which entries are looked up. A manifest is read into version, notes, pub_date,
 * url and signature from the entry of the first matching key, and raw keeps only the fields that
 * were read. The tests also check that nesting past kMaxManifestDepth is refused wherever it
 * occurs, that the other accepted shapes are read, and that each refusal names its cause.
 */
#include "platform/updater/release_manifest.h"

#include <gtest/gtest.h>

#include "platform/updater/update_target.h"

namespace lumirel {
namespace {

using nlohmann::json;

// Fixed to linux, x86_64 and bin so that the results do not depend on the processor that runs the
// tests; the kind's own key comes first and the plain key second.
const std::vector<std::string> kKeys = update_target_keys("linux", "x86_64", "bin");

// A minimal entry with just the two fields an entry must have; the default url is https, so it
// passes the url check unless a case passes another.
json entry(std::string url = "https://updates.example/updates/lumirel-1.0.1") {
  return {{"url", url}, {"signature", "untrusted comment: x"}};
}

TEST(ReleaseManifestTest, TargetKeysJoinSystemProcessorAndKind) {
  EXPECT_EQ(kKeys, (std::vector<std::string>{"linux-x86_64-bin", "linux-x86_64"}));
  EXPECT_EQ(update_target_keys("linux", "aarch64", "bin"),
            (std::vector<std::string>{"linux-aarch64-bin", "linux-aarch64"}));
  // Only the first key of the no-argument form is checked: it uses linux and the bin kind together
  // with whatever update_target_arch reports.
  const auto own = update_target_keys();
  EXPECT_EQ(own.front(), "linux-" + std::string(update_target_arch()) + "-bin");
}

TEST(ReleaseManifestTest, ReadsTheFieldsAndPicksTheEntryOfThisTarget) {
  json own_entry = entry("https://u.example/bin");
  own_entry["size"] = 123;
  // publisher, the windows and aarch64 entries, and own_entry's size are all left out of the
  // expected raw below, so raw is rebuilt from the fields that were read.
  const json manifest = {
      {"version", "1.0.1"},
      {"notes", "Neue Stimmungen"},
      {"pub_date", "2026-03-14T10:30:00+01:00"},
      {"publisher", {{"name", "Orvanta"}}},
      {"platforms",
       {{"windows-x86_64-nsis", entry("https://u.example/setup.exe")},
        {"linux-x86_64", entry("https://u.example/plain")},
        {"linux-x86_64-bin", own_entry},
        {"linux-aarch64", json::object()}}},  // another target's shape is not ours to judge
  };
  auto m = read_release_manifest(manifest.dump(), kKeys);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(to_string(m->version), "1.0.1");
  EXPECT_EQ(m->notes, "Neue Stimmungen");
  ASSERT_TRUE(m->pub_date);
  // 10:30 at +01:00 is 09:30 in UTC, and the formatter writes it with a Z.
  EXPECT_EQ(format_rfc3339_utc(*m->pub_date), "2026-03-14T09:30:00Z");
  EXPECT_EQ(m->url, "https://u.example/bin");  // the kind's own entry first
  EXPECT_EQ(m->signature, "untrusted comment: x");
  // Only what is read is kept.
  EXPECT_EQ(m->raw, (json{{"version", "1.0.1"},
                          {"notes", "Neue Stimmungen"},
                          {"pub_date", "2026-03-14T10:30:00+01:00"},
                          {"platforms",
                           {{"linux-x86_64", entry("https://u.example/plain")},
                            {"linux-x86_64-bin", entry("https://u.example/bin")}}}}));
}

// `levels` arrays or objects, one inside the other, around a 0.
std::string nested_manifest_value(std::size_t levels, bool objects) {
  // For example, 2 levels give {"a":{"a":0}} as objects and [[0]] as arrays; an object level costs
  // 6 characters and an array level 2, so the reserve covers both.
  std::string out;
  out.reserve(levels * 6 + 1);
  for (std::size_t i = 0; i < levels; ++i) out += objects ? R"({"a":)" : "[";
  out += '0';
  out.append(levels, objects ? '}' : ']');
  return out;
}

// A manifest that is right in every field read, with a nested value in one place.
std::string manifest_with_nesting(const std::string& place, const std::string& value) {
  const std::string own = R"("linux-x86_64-bin":{"url":"https://u.example/bin","signature":"s")";
  // own leaves its entry's brace open, so the closing "}}}" ends the entry, platforms and the top
  // object.
  if (place == "unknown key") return R"({"version":"1.0.1","extra":)" + value + R"(,"platforms":{)" + own + "}}}";
  if (place == "other target") {
    return R"({"version":"1.0.1","platforms":{"windows-x86_64":)" + value + "," + own + "}}}";
  }
  // Beside the url and signature of this target's entry.
  return R"({"version":"1.0.1","platforms":{)" + own + R"(,"size":)" + value + "}}}";
}

TEST(ReleaseManifestTest, RefusesAManifestThatNestsTooDeepWhereverTheNestingIs) {
  // The error must match this exact text, not just contain it.
  const std::string too_deep = "the release manifest nests deeper than " + std::to_string(kMaxManifestDepth) + " levels";
  // The manifest is one level, the entry of a target the third.
  struct Case {
    const char* place;
    std::size_t levels;  // of the nested value
    bool read;
  };
  // Each place's limit follows from where the value sits. The top object is level 1, so under an
  // unknown key the depth is 1 + levels, and kMaxManifestDepth - 1 reaches the limit exactly.
  // Inside platforms the depth is 2 + levels, and inside the entry it is 3 + levels. The rows far
  // past the limit check that the same message comes back however deep the nesting goes.
  const Case cases[] = {
      {"unknown key", kMaxManifestDepth - 1, true},  {"unknown key", kMaxManifestDepth, false},
      {"other target", kMaxManifestDepth - 2, true}, {"other target", kMaxManifestDepth - 1, false},
      {"own entry", kMaxManifestDepth - 3, true},    {"own entry", kMaxManifestDepth - 2, false},
      {"unknown key", 1000, false},                  {"unknown key", 100000, false},
      {"unknown key", 400000, false},                {"other target", 1000, false},
      {"other target", 100000, false},               {"other target", 400000, false},
      {"own entry", 1000, false},                    {"own entry", 100000, false},
      {"own entry", 400000, false},
  };
  for (const auto& c : cases) {
    // Each case runs with both arrays and objects, since either kind of nesting counts toward the
    // depth.
    for (bool objects : {false, true}) {
      SCOPED_TRACE(std::string(c.place) + ", " + std::to_string(c.levels) + (objects ? " objects" : " arrays"));
      auto m = read_release_manifest(manifest_with_nesting(c.place, nested_manifest_value(c.levels, objects)), kKeys);
      if (c.read) {
        ASSERT_TRUE(m.ok()) << m.error();
        EXPECT_EQ(m->url, "https://u.example/bin");
      } else {
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error(), too_deep);
      }
    }
  }
}

TEST(ReleaseManifestTest, AcceptsTheOtherShapesOfAManifest) {
  struct Case {
    const char* name;
    json manifest;
    std::string url;
  };
  // The rows show that a missing version is taken from name, that a url and signature at the top
  // level serve when there is no platforms, that a null notes or pub_date counts as absent, and
  // that an upper-case HTTPS scheme is still accepted.
  const Case cases[] = {
      {"only the plain target key", {{"version", "1.0.1"}, {"platforms", {{"linux-x86_64", entry("https://a/1")}}}},
       "https://a/1"},
      {"version under name, no notes or date", {{"name", "2.0.0-beta.1"}, {"platforms", {{"linux-x86_64-bin", entry("https://a/2")}}}},
       "https://a/2"},
      {"one target at the top level", {{"version", "1.0.1"}, {"url", "https://a/3"}, {"signature", "s"}}, "https://a/3"},
      {"nulls for the optional fields", {{"version", "1.0.1"}, {"notes", nullptr}, {"pub_date", nullptr},
                                         {"url", "HTTPS://a/4"}, {"signature", "s"}}, "HTTPS://a/4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read_release_manifest(c.manifest.dump(), kKeys);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->url, c.url);
  }
}

TEST(ReleaseManifestTest, RefusesManifestsThatCannotServeThisProgram) {
  // A valid platforms object, so that each case fails only on the one field it changes.
  const json platforms = {{"linux-x86_64", entry()}};
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // A version that is not text gives the same "no version" as a missing one. The
  // only-other-targets message lists the keys tried, quoted and in lookup order. http, file and
  // credential-bearing urls are all refused.
  const Case cases[] = {
      {"no JSON", "<html>", "not a JSON object"},
      {"an array", "[1]", "not a JSON object"},
      {"no version", json{{"platforms", platforms}}.dump(), "no version"},
      {"version not text", json{{"version", 101}, {"platforms", platforms}}.dump(), "no version"},
      {"no semantic version", json{{"version", "1.0"}, {"platforms", platforms}}.dump(), "invalid version"},
      {"notes not text", json{{"version", "1.0.1"}, {"notes", 5}, {"platforms", platforms}}.dump(), "notes"},
      {"unreadable pub_date", json{{"version", "1.0.1"}, {"pub_date", "14.03.2026"}, {"platforms", platforms}}.dump(),
       "pub_date"},
      {"pub_date not text", json{{"version", "1.0.1"}, {"pub_date", 1773480600}, {"platforms", platforms}}.dump(),
       "pub_date"},
      {"only other targets",
       json{{"version", "1.0.1"}, {"platforms", {{"windows-x86_64", entry()}, {"linux-aarch64", entry()},
                                                 {"darwin-x86_64", entry()}}}}.dump(),
       "no entry for \"linux-x86_64-bin\", \"linux-x86_64\""},
      {"platforms not an object", json{{"version", "1.0.1"}, {"platforms", json::array()}}.dump(), "platforms"},
      {"entry not an object", json{{"version", "1.0.1"}, {"platforms", {{"linux-x86_64", "x"}}}}.dump(), "not an object"},
      {"entry without url",
       json{{"version", "1.0.1"}, {"platforms", {{"linux-x86_64", {{"signature", "s"}}}}}}.dump(), "no url"},
      {"entry without signature",
       json{{"version", "1.0.1"}, {"platforms", {{"linux-x86_64", {{"url", "https://a/b"}}}}}}.dump(), "no signature"},
      {"signature not text",
       json{{"version", "1.0.1"}, {"platforms", {{"linux-x86_64", {{"url", "https://a/b"}, {"signature", 1}}}}}}.dump(),
       "no signature"},
      {"top level without signature", json{{"version", "1.0.1"}, {"url", "https://a/b"}}.dump(), "no signature"},
      {"an http url", json{{"version", "1.0.1"}, {"platforms", {{"linux-x86_64", entry("http://a/b")}}}}.dump(),
       "refused"},
      {"a file url", json{{"version", "1.0.1"}, {"url", "file:///usr/bin/x"}, {"signature", "s"}}.dump(), "refused"},
      {"a url with credentials", json{{"version", "1.0.1"}, {"url", "https://u:p@a/b"}, {"signature", "s"}}.dump(),
       "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read_release_manifest(c.text, kKeys);
    ASSERT_FALSE(m.ok());
    // Only a substring is required, so the full message may carry more context around the named
    // cause.
    EXPECT_NE(m.error().find(c.error), std::string::npos) << m.error();
  }
}

}  // namespace
}  // namespace lumirel
