/*
 * Checks json_number and append_json_number, which write a double as the shortest JSON text that
 * reads back to the same value and write NaN and both infinities as null. A table of fixed cases
 * pins how the plain or exponent form is chosen. A random round trip through nlohmann::json checks
 * that every finite normal double comes back bit for bit and is never longer than std::to_chars
 * output. A last test checks that appending leaves the existing text in place.
 */
#include "common/json_number.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumirel {
namespace {

// The cases show how the form is picked by length: 100000.0 is "100000" (6 chars) or "1e5" (3), so
// the exponent wins; 100.0 ties "100" and "1e2" at 3 and stays plain; 0.001 is "0.001" (5) or
// "1e-3" (4), so the exponent wins.
TEST(JsonNumber, WritesTheShortestForm) {
  struct Case {
    const char* name;
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {"whole number has no fraction", 432.0, "432"},
      {"zero", 0.0, "0"},
      {"negative zero keeps its sign", -0.0, "-0"},
      {"one decimal", 428.7, "428.7"},
      {"four decimals", 443.6323, "443.6323"},
      {"negative", -56.4045, "-56.4045"},
      {"not the sum's long tail", 0.1 + 0.2, "0.30000000000000004"},
      {"trailing zeros stay plain when shorter", 1200.0, "1200"},
      {"a bare exponent when shorter", 100000.0, "1e5"},
      {"plain on a tie", 100.0, "100"},
      {"small value with an exponent", 1e-7, "1e-7"},
      {"small value plain on a tie", 0.01, "0.01"},
      {"exponent beats leading zeros", 0.001, "1e-3"},
      {"large value", 1e21, "1e21"},
      {"long mantissa with an exponent", 1.5e300, "1.5e300"},
      {"largest double", std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {"smallest normal", std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {"negative with an exponent", -2.5e-10, "-2.5e-10"},
      {"NaN", std::nan(""), "null"},
      {"infinity", std::numeric_limits<double>::infinity(), "null"},
      {"minus infinity", -std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_number(c.value), c.expected);
  }
}

// Every finite text must be valid JSON and read back as the very same bits.
// Subnormals are left out: a process that loads a library built with fast-math (as
// Debian's SoundTouch is) runs with denormals-are-zero, and no answer carries one.
TEST(JsonNumber, ReadsBackBitForBitAsJson) {
  // A fixed seed makes the 20000 draws the same on every run, so a failing value can be
  // reproduced.
  std::mt19937_64 random(20260101);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    double value;
    // memcpy turns any random 64-bit pattern into a double without breaking aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    // Bits 52 to 62 are the IEEE exponent field; all zeros there means zero or a subnormal, and
    // both are skipped here.
    const bool subnormal_or_zero = ((bits >> 52) & 0x7ff) == 0;
    if (!std::isfinite(value) || subnormal_or_zero) continue;
    std::string text = json_number(value);
    SCOPED_TRACE(text);
    nlohmann::json parsed = nlohmann::json::parse(text);
    ASSERT_TRUE(parsed.is_number());
    double back = parsed.get<double>();
    std::uint64_t back_bits;
    std::memcpy(&back_bits, &back, sizeof back);
    // Comparing bits rather than doubles makes the check exact and leaves no room for tolerances.
    ASSERT_EQ(back_bits, bits);
    // Never longer than the standard library's own shortest form.
    char reference[64];
    // to_chars with no format argument gives the shortest text that reads back, so json_number may
    // match it but never exceed it.
    auto [end, ec] = std::to_chars(reference, reference + sizeof reference, value);
    ASSERT_LE(text.size(), static_cast<std::size_t>(end - reference));
  }
}

TEST(JsonNumber, AppendsToWhatIsThere) {
  std::string out = "{\"hz\":";
  append_json_number(out, 432.0);
  out += ",\"x\":";
  append_json_number(out, std::nan(""));
  EXPECT_EQ(out, "{\"hz\":432,\"x\":null");
}

}  // namespace
}  // namespace lumirel
