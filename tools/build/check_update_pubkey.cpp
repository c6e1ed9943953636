// Build step: refuses an update key setting that is no minisign public key, so that a
// mistyped key stops the build instead of every later update.
//
//   check_update_pubkey <Base64 of a minisign public-key file>

#include <cstdio>

#include "platform/updater/minisign_key.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: check_update_pubkey <LUMIREL_UPDATE_PUBKEY>\n");
    return 2;
  }
  auto key = lumirel::parse_minisign_public_key_setting(argv[1]);
  if (!key) {
    std::fprintf(stderr,
                 "LUMIREL_UPDATE_PUBKEY is not a minisign public key: %s. Set it to the standard Base64 of a "
                 "minisign public-key file (base64 -w0 minisign.pub).\n",
                 key.error().c_str());
    return 1;
  }
  std::printf("LUMIREL_UPDATE_PUBKEY: minisign public key %s\n",
              lumirel::format_minisign_key_id(key->key_id).c_str());
  return 0;
}
