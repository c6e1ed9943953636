/*
 * Checks that PULSE_SERVER names a server and that pactl info succeeds against it, returning why
 * not otherwise; a second function reads whether a run requires the server.
 */
#include "support/sound_server.h"

#include <cstdlib>
#include <string_view>

namespace lumirel::testing_support {

std::optional<std::string> tests_sound_server_missing() {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr || *server == '\0') {
    return "the tests' own sound server is not named (PULSE_SERVER; ctest names it and starts it with "
           "scripts/sound-server.sh)";
  }
  // Any non-zero status fails the check, including pactl being absent or timeout killing it after
  // 10 s.
  if (std::system("timeout 10 pactl info >/dev/null 2>&1") != 0) {
    return std::string("the tests' own sound server at ") + server + " does not answer (pactl info)";
  }
  return std::nullopt;
}

bool sound_server_required() {
  const char* required = std::getenv("LUMIREL_REQUIRE_SOUND_SERVER");
  // Only the exact text "1" counts.
  return required != nullptr && std::string_view(required) == "1";
}

}  // namespace lumirel::testing_support
