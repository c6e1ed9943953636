#include "common/path_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumirel {
namespace {

const std::string nul(1, '\0');

TEST(PathText, ValidNamesStayAndOthersTravelAsValidTextThatMapsBack) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"ascii", "/music/Song 01.flac", "/music/Song 01.flac"},
      {"umlaut, arrow and emoji", "/m/M\xC3\xBCller \xE2\x86\x92 \xF0\x9F\x8E\xB5.wav",
       "/m/M\xC3\xBCller \xE2\x86\x92 \xF0\x9F\x8E\xB5.wav"},
      {"a real replacement character is a name of its own", "/m/M\xEF\xBF\xBDller.flac",
       "/m/M\xEF\xBF\xBDller.flac"},
      {"latin-1 byte", "/m/M\xFCller.flac", "/m/M" + nul + "FCller.flac"},
      {"0xFF at the start of the name", "/m/\xFF.flac", "/m/" + nul + "FF.flac"},
      {"truncated sequence before ascii", "/m/\xE2\x86z", "/m/" + nul + "E2" + nul + "86z"},
      {"surrogate half", "/\xED\xA0\x80", "/" + nul + "ED" + nul + "A0" + nul + "80"},
      {"valid around invalid", "\xC3\xA4\xFF\xC3\xB6", "\xC3\xA4" + nul + "FF\xC3\xB6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = path_to_text(c.bytes);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(path_from_text(text), c.bytes);
    // The JSON writer's strict mode throws on invalid UTF-8; the reader gives it back.
    const std::string json = nlohmann::json(text).dump();
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text);
  }
}

TEST(PathText, TextsThatAreNoFormOfTheScanStayThemselves) {
  const std::string texts[] = {
      "/m/\\0FF.flac",                  // a real name that spells the form out
      "/m/%FF.flac",
      "/m/\\xFF.flac",
      "/m/" + nul + "ff.flac",          // lower-case digits
      "/m/" + nul + "F",                // cut short
      "/m/" + nul + "G0.flac",          // no hex digit
      "/m/" + nul + "41.flac",          // an escaped "A" would be a second name of A.flac
      "/m/" + nul + "C3" + nul + "BC",  // an escaped valid "ü" likewise
      "/m/a" + nul + "b",               // a bare NUL: the file layer refuses it
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(path_from_text(text), text);
  }
}

}  // namespace
}  // namespace lumirel
