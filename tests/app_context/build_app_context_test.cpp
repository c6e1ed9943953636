/*
 * Checks what build_app_context makes from an asset table holding one page: window settings,
 * security and build flags, product identity, the window icon and the updater plug-in settings.
 * The fixture builds the context once per test in SetUp and stops the test there if building
 * fails. Each test then only reads fields of that context. The updater test also starts the
 * updater plug-in on the built configuration, to show that it accepts those settings as they
 * stand.
 */
#include "app_context/build_app_context.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app_context/updater_settings.h"
#include "platform/shell/plugins/updater_plugin.h"

namespace lumirel {
namespace {

// Decodes standard base64 so the updater key can be examined as text. It stops at the first '='
// padding, and a character outside the alphabet fails the running test instead of being skipped.
// Bits gather six at a time and a byte is emitted whenever eight or more are held: four characters
// give 24 bits and three bytes, while two characters give 12 bits, one byte and four leftover bits
// that are dropped.
std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    auto at = alphabet.find(c);
    EXPECT_NE(at, std::string::npos) << c;
    // Older bits pile up at the top of the unsigned buffer. They never reach the output, because
    // the shift by bits and the 0xFF mask keep only the newest eight complete bits.
    buffer = (buffer << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

class BuildAppContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_app_context(shell::AssetTable(entries, {}));
    ASSERT_TRUE(built.ok()) << built.error();
    context = std::move(*built);
  }
  // The asset bytes live in the fixture so a test can compare the stored entry's data pointer with
  // bytes.data().
  std::vector<std::uint8_t> bytes{1, 2, 3};
  std::vector<shell::AssetEntry> entries{{"/index.html", bytes}};
  shell::ApplicationContext context;
};

TEST_F(BuildAppContextTest, OneWindowOfFixedSizeShowingTheEmbeddedPage) {
  const auto& config = context.configuration;
  ASSERT_EQ(config.windows.size(), 1u);
  const shell::WindowSettings& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Orvanta Lumirel");
  EXPECT_EQ(w.width, 480.0);
  EXPECT_EQ(w.height, 720.0);
  EXPECT_EQ(w.min_width, 400.0);
  EXPECT_EQ(w.min_height, 600.0);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(config.security.content_security_policy.has_value());
  EXPECT_FALSE(config.security.asset_protocol);
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_FALSE(config.tray_icon);
  EXPECT_FALSE(config.global_api);
  EXPECT_EQ(config.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png", "icons/icon.icns",
                                                            "icons/icon.ico"}));
  ASSERT_NE(context.assets, nullptr);
  ASSERT_EQ(context.assets->entries().size(), 1u);
  EXPECT_EQ(context.assets->entries()[0].brotli.data(), bytes.data());  // taken over, not copied
}

TEST_F(BuildAppContextTest, IdentityAndProductInformation) {
  EXPECT_EQ(context.configuration.product_name, "Orvanta Lumirel");
  EXPECT_EQ(context.configuration.version, "1.0.0");
  const std::string& id = context.configuration.identifier;
  // Only the identifier's length and its three dot-separated parts are pinned, not its text.
  EXPECT_EQ(id.size(), 29u);
  EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 2);
  EXPECT_EQ(context.product.name, "Orvanta Lumirel");
  EXPECT_EQ(to_string(context.product.version), "1.0.0");
  EXPECT_EQ(context.product.version.major, 1u);
  EXPECT_TRUE(context.product.version.pre_release.empty());
  EXPECT_EQ(context.product.package_name, "orvanta-lumirel");
  EXPECT_FALSE(context.product.authors.empty());
  EXPECT_TRUE(context.product.description.starts_with("Orvanta Lumirel \u2014 ")) << context.product.description;
  // 98 is the same count the main-window capability test checks command by command.
  EXPECT_EQ(context.capability.allowed.size(), 98u);
}

TEST_F(BuildAppContextTest, WindowIconIsA32PixelRgbaImage) {
  const shell::IconImage& icon = context.default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 × 32 pixels × 4 bytes (RGBA) = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Transparent corners around an opaque disc.
  EXPECT_EQ(icon.rgba[3], 0);
  // Byte 3 is the alpha of the top-left pixel; (16 × 32 + 16) × 4 + 3 = 2115 is the alpha of the
  // pixel at row 16, column 16, the middle of the image.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST_F(BuildAppContextTest, UpdaterSettingsInTheirKeyOrderWithAMinisignKey) {
  const auto& updater = context.configuration.plugins.at("updater");
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the comparison below pins their order as well as
  // their names.
  for (const auto& item : updater.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/updates/latest.json")) << endpoint;
  EXPECT_EQ(updater["windows"].dump(), R"({"installMode":"passive"})");
  // A minisign public-key file: an untrusted comment and the key, each ended by a line feed.
  std::string pubkey = updater["pubkey"];
  // 152 base64 characters hold at most 152 / 4 × 3 = 114 bytes, less any padding.
  EXPECT_EQ(pubkey.size(), 152u);
  std::string file = base64_decode(pubkey);
  EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
  EXPECT_TRUE(file.ends_with("\n"));

  // The updater plug-in starts on exactly these settings.
  shell::UpdaterPlugin plugin;
  shell::UrlScope no_scope;
  auto started = plugin.initialize(shell::PluginSetup{context.configuration, no_scope});
  ASSERT_TRUE(started.ok()) << started.error();
  // The plug-in's own parsed settings must match what was read from the JSON above: the single
  // endpoint and the passive install mode.
  EXPECT_EQ(plugin.settings().endpoints, std::vector<std::string>{endpoint});
  EXPECT_EQ(plugin.settings().windows_install_mode, "passive");
}

}  // namespace
}  // namespace lumirel
