// The asset table built into the program against the page build it was made from.

#include "app_context/embedded_assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/shell/asset_response.h"

namespace lumirel {
namespace {

namespace fs = std::filesystem;

// Reads every regular file under LUMIREL_UI_DIST and keys it by "/" plus its path relative to that
// folder with forward slashes, e.g. "/index.html"; std::map keeps the keys sorted.
std::map<std::string, std::vector<std::uint8_t>> build_output() {
  std::map<std::string, std::vector<std::uint8_t>> files;
  fs::path dist = LUMIREL_UI_DIST;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files["/" + fs::relative(entry.path(), dist).generic_string()] =
        std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Builds a CSP hash source: the SHA-256 digest (32 bytes) base64-encodes to 44 characters, and the
// quotes and "sha256-" bring it to 53, the length checked below; b64 holds the 44 characters and
// the NUL that EVP_EncodeBlock writes.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

TEST(EmbeddedAssets, HoldsEveryFileOfThePageBuildByteForByte) {
  auto files = build_output();
  ASSERT_TRUE(files.contains("/index.html"));
  shell::AssetTable table = embedded_asset_table();
  // With equal counts and every file found below, the table holds no key that the build lacks.
  ASSERT_EQ(table.entries().size(), files.size());
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    ASSERT_NE(table.find(key), nullptr);
    EXPECT_EQ(table.get(key), bytes);
    // The Brotli copy may be at most 15 bytes larger than the file, which leaves room for files
    // that do not compress.
    EXPECT_LT(table.find(key)->brotli.size(), bytes.size() + 16);
  }
}

TEST(EmbeddedAssets, ScriptHashesAreTheSha256OfEachScriptInKeyOrder) {
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : build_output())  // std::map: key order
    if (key.ends_with(".js")) expected.push_back(sha256_source(bytes));
  ASSERT_FALSE(expected.empty());
  shell::AssetTable table = embedded_asset_table();
  // The table's hashes must come in the same key order as the sorted map of files.
  std::vector<std::string> actual(table.script_hashes().begin(), table.script_hashes().end());
  EXPECT_EQ(actual, expected);
  for (const std::string& h : actual) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(EmbeddedAssets, TheSchemeAnswersEveryKeyWithItsBytesAndType) {
  shell::AssetTable table = embedded_asset_table();
  for (const auto& [key, bytes] : build_output()) {
    SCOPED_TRACE(key);
    shell::AssetResponse r = shell::serve_asset(table, key);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytes);
    // The type must match content_type_for_key for each key, and scripts must get text/javascript.
    EXPECT_EQ(r.content_type, shell::content_type_for_key(key));
    if (key.ends_with(".js")) {
      EXPECT_EQ(r.content_type, "text/javascript");
    }
  }
  // The root path is answered with index.html.
  EXPECT_EQ(shell::serve_asset(table, "/").body, build_output().at("/index.html"));
}

}  // namespace
}  // namespace lumirel
