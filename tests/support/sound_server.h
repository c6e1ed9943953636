#pragma once
// The tests' own sound server (scripts/sound-server.sh: PulseAudio with a null sink),
// which ctest starts before the tests that need it and names in every test's environment
// (PULSE_SERVER). A test that plays through the real device skips itself where it does
// not answer, so that it never plays into a user's own server; a run that asks for every
// sound test (LUMIREL_REQUIRE_SOUND_SERVER=1, as scripts/test.sh does) fails it instead,
// since a run whose sound tests all skipped would pass while testing none of them.

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumirel::testing_support {

// Nothing where the server is named and answers (pactl info, within 10 s); else why not.
std::optional<std::string> tests_sound_server_missing();
// Whether LUMIREL_REQUIRE_SOUND_SERVER is 1.
bool sound_server_required();

}  // namespace lumirel::testing_support

// At the top of a test that needs the server: skips it, or fails it where the server is
// required, when the server does not answer.
#define LUMIREL_NEEDS_TESTS_SOUND_SERVER()                                                  \
  do {                                                                                      \
    if (const auto lumirel_missing = ::lumirel::testing_support::tests_sound_server_missing()) { \
      if (::lumirel::testing_support::sound_server_required()) {                           \
        FAIL() << *lumirel_missing << " (LUMIREL_REQUIRE_SOUND_SERVER=1: no sound test may skip)"; \
      } else {                                                                              \
        GTEST_SKIP() << *lumirel_missing;                                                   \
      }                                                                                     \
    }                                                                                       \
  } while (false)
