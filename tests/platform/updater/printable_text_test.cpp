/*
 * Checks printable_text against a table of inputs: plain text and valid UTF-8 must come back
 * unchanged, while control bytes, a backslash, bytes that do not form UTF-8 and certain code
 * points must come back as backslash escapes.
 */
#include "platform/updater/printable_text.h"

#include <gtest/gtest.h>

namespace lumirel {
namespace {

TEST(PrintableText, EscapesWhatCouldRewriteALineOrBreakTheAnswer) {
  struct Case {
    const char* name;
    // A std::string rather than a const char*, so that a case can hold an embedded NUL, which the
    // row for line feed and NUL builds with an explicit length of 8.
    std::string text;
    std::string printable;
  } cases[] = {
      {"plain text", "1.0.1-rc.1+build.7", "1.0.1-rc.1+build.7"},
      {"UTF-8 text", "/home/jörg/Programme/€ 𝄞", "/home/jörg/Programme/€ 𝄞"},
      {"a terminal's escape and a carriage return", "1.0.1\x1b[2K\rok", "1.0.1\\x1b[2K\\x0dok"},
      {"line feed, tab, NUL, DEL", std::string("a\nb\tc\0d\x7f", 8), "a\\nb\\tc\\x00d\\x7f"},
      {"a backslash, so that an escape cannot be faked", "a\\x41", "a\\\\x41"},
      {"bytes that are no UTF-8", "\xff\xc3(\xe2\x82\xed\xa0\x80\xc0\xaf",
       "\\xff\\xc3(\\xe2\\x82\\xed\\xa0\\x80\\xc0\\xaf"},
      {"a sequence cut short at the end", "ab\xe2\x82", "ab\\xe2\\x82"},
      // As UTF-8: C1 controls (NEL, CSI) and the ends of their range; beside them text that stays.
      {"C1 controls", "a\u0085b\u009b2Kc\u0080\u009f\u00a0", "a\\u0085b\\u009b2Kc\\u0080\\u009f\u00a0"},
      {"bidirectional embeddings, overrides and isolates",
       "1.0.1\u202ae\u202bf\u202cg\u202dh\u202e1.0.2\u2066i\u2067j\u2068k\u2069\u2029\u200f",
       "1.0.1\\u202ae\\u202bf\\u202cg\\u202dh\\u202e1.0.2\\u2066i\\u2067j\\u2068k\\u2069\u2029\u200f"},
  };
  for (const Case& c : cases) {
    // Tags any failure with the case's name, so a failing row is identified while the loop still
    // runs the rest.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable_text(c.text), c.printable);
  }
}

}  // namespace
}  // namespace lumirel
