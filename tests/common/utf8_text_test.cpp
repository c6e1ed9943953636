/*
 * Tests utf8_lossy, is_valid_utf8 and ascii_lowercase. Lossy conversion keeps valid text, embedded
 * NUL included, replaces invalid bytes with U+FFFD, and always returns text that passes
 * is_valid_utf8.
 */
#include "common/utf8_text.h"

#include <gtest/gtest.h>

namespace lumirel {
namespace {

// A cut-short prefix such as E2 86 is one maximal sequence and gets a single replacement. Bytes
// that can never form a valid character, such as the overlong C0 AF, a surrogate ED A0 80 or a
// sequence above U+10FFFF, get one replacement each.
TEST(Utf8Text, ReplacesEachMaximalInvalidSequence) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
    bool valid;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii", "Song 01", "Song 01", true},
      {"umlaut and arrow stay", "M\xC3\xBCller \xE2\x86\x92", "M\xC3\xBCller \xE2\x86\x92", true},
      {"four-byte emoji stays", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5", true},
      {"latin-1 byte", "M\xFCller", "M" + r + "ller", false},
      {"lone continuation", "a\x80" "b", "a" + r + "b", false},
      {"truncated three-byte at end", "a\xE2\x86", "a" + r, false},
      {"truncated sequence before ascii is one replacement", "\xE2\x86z", r + "z", false},
      {"overlong slash", "\xC0\xAF", r + r, false},
      {"surrogate half", "\xED\xA0\x80", r + r + r, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, false},
      {"embedded NUL is text", std::string("a\0b", 3), std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.input), c.expected);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.input)));
  }
}

// Bytes at 0x80 and above are left alone, so multibyte characters pass through and only A to Z
// change.
TEST(Utf8Text, LowercasesAsciiOnly) {
  EXPECT_EQ(ascii_lowercase("FLAC"), "flac");
  EXPECT_EQ(ascii_lowercase("M4a"), "m4a");
  EXPECT_EQ(ascii_lowercase("\xC3\x84" "B"), "\xC3\x84" "b");
}

}  // namespace
}  // namespace lumirel
