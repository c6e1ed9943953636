#include "platform/shell/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/asset_response.h"

namespace lumirel::shell {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table: a page, a script, and one stream damaged in each of the ways that
// must read as "no such file".
class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page = brotli("<!doctype html><title>x</title>");
    script = brotli(std::string(5000, 'a') + "console.log(1)");
    truncated = script;
    truncated.resize(truncated.size() / 2);
    trailing = page;
    trailing.push_back(0x42);
    garbage = bytes_of("not a brotli stream at all");
    entries = {
        {"/assets/a.js", script},       {"/assets/garbage.js", garbage}, {"/assets/trailing.html", trailing},
        {"/assets/truncated.js", truncated}, {"/empty.txt", empty},     {"/index.html", page},
    };
    table = AssetTable(entries, hashes, {{"/index.html", {"'sha256-page'"}}});
  }
  std::vector<std::uint8_t> page, script, truncated, trailing, garbage, empty;
  std::vector<AssetEntry> entries;
  std::vector<std::string_view> hashes{"'sha256-a'"};
  AssetTable table;
};

TEST_F(AssetTableTest, FindsOnlyTheExactKey) {
  struct Case {
    const char* key;
    bool found;
  } cases[] = {
      {"/index.html", true},   {"/assets/a.js", true}, {"index.html", false},  {"/INDEX.HTML", false},
      {"/index.html/", false}, {"/index", false},      {"/assets", false},     {"/assets/", false},
      {"", false},             {"/", false},           {"/assets/a.js?x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(table.find(c.key) != nullptr, c.found);
    if (c.found) {
      EXPECT_EQ(table.find(c.key)->key, c.key);
    }
  }
}

TEST_F(AssetTableTest, DecompressesEveryRequestAndTreatsABrokenStreamAsMissing) {
  EXPECT_EQ(table.get("/index.html"), bytes_of("<!doctype html><title>x</title>"));
  auto first = table.get("/assets/a.js");
  auto second = table.get("/assets/a.js");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->size(), 5014u);
  for (const char* key : {"/assets/truncated.js", "/assets/trailing.html", "/assets/garbage.js", "/empty.txt"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(table.get(key).has_value());
  }
}

TEST_F(AssetTableTest, PageHashesAreTheScriptHashesAndThePagesOwn) {
  EXPECT_EQ(table.csp_hashes("/index.html"), (std::vector<std::string>{"'sha256-a'", "'sha256-page'"}));
  EXPECT_EQ(table.csp_hashes("/other.html"), (std::vector<std::string>{"'sha256-a'"}));
}

TEST_F(AssetTableTest, SchemeAnswersPageFilesWithTheirTypeAndUnknownKeysWith404) {
  struct Case {
    const char* path;
    int status;
    const char* type;
  } cases[] = {
      {"/", 200, "text/html"},           {"", 200, "text/html"},
      {"/index.html", 200, "text/html"}, {"/assets/a.js", 200, "text/javascript"},
      {"/missing.js", 404, "text/plain"}, {"/assets/garbage.js", 404, "text/plain"},
      {"index.html", 404, "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AssetResponse r = serve_asset(table, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    if (c.status == 404) {
      EXPECT_TRUE(r.body.empty());
    }
  }
}

TEST(ContentType, ByExtensionWithScriptsAsTextJavascript) {
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},          {"/assets/index-CUaSR0Ly.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},         {"/A.JS", "text/javascript"},
      {"/style.css", "text/css"},            {"/vite.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},            {"/font.woff2", "font/woff2"},
      {"/data.json", "application/json"},    {"/README", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"}, {"/x.unknown", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(content_type_for_key(c.key), c.type);
  }
}

}  // namespace
}  // namespace lumirel::shell
