// The build step that refuses an update key which is no minisign public key.
#include <gtest/gtest.h>

#include "platform/updater/base64.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

// The built check program, found in the binary directory.
constexpr const char* kTool = LUMIREL_BINARY_DIR "/check_update_pubkey";

// A freshly made key's setting must exit 0; on a mismatch the tool's output is printed.
TEST(CheckUpdatePubkeyTest, PassesAMinisignKeyAndFailsWithTheSettingNamedOtherwise) {
  testing_support::TempDir dir;
  const auto key = testing_support::make_minisign_key(dir.path(), "release");
  std::string output;
  EXPECT_EQ(testing_support::run_program({kTool, key.setting}, &output), 0) << output;

  // Rejected inputs: a fixed literal, the key's public key text rather than its setting form,
  // base64 of text that is no key, and an empty string.
  for (const std::string& bad : {std::string("RWR4Xet/DGhRf9mKohBpB/vRJViUlVct4U3A3W6PvEjW8sOJJnO3GT5v"),
                                key.public_key_text, encode_base64(std::string("no key\n")), std::string()}) {
    SCOPED_TRACE(bad);
    output.clear();
    // Each must exit with status 1 and name the setting in its message.
    EXPECT_EQ(testing_support::run_program({kTool, bad}, &output), 1);
    EXPECT_NE(output.find("LUMIREL_UPDATE_PUBKEY is not a minisign public key"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace lumirel
