#include "platform/updater/printable_text.h"

#include <gtest/gtest.h>

namespace lumirel {
namespace {

TEST(PrintableText, EscapesWhatCouldRewriteALineOrBreakTheAnswer) {
  struct Case {
    const char* name;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable_text(c.text), c.printable);
  }
}

}  // namespace
}  // namespace lumirel
