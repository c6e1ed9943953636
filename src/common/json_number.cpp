#include "common/json_number.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace lumirel {

namespace {

// std::to_chars finds the shortest round-trip digits, but its plain form writes the
// exponent printf-style ("1e+05", "1e-07"), which is neither the shortest text nor the
// one a page's JavaScript would print. So take its digits and exponent from the
// scientific form and lay them out ourselves: plain decimal or a bare exponent
// ("100000" vs "1e5"), whichever is shorter, plain on a tie.
void append_shortest(std::string& out, double value) {
  std::array<char, 32> buffer;  // "-2.2250738585072014e-308" is the longest
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  (void)ec;  // the buffer holds any shortest scientific form
  std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::size_t e_at = text.find('e');
  std::string_view mantissa = text.substr(0, e_at);
  int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());

  std::string digits;  // the significant digits without the point
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The value is 0.d1d2d3... × 10^(exponent + 1).
  const int n = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point

  std::string plain;
  if (point <= 0) {
    plain = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= n) {
    plain = digits + std::string(static_cast<std::size_t>(point - n), '0');
  } else {
    plain = digits.substr(0, static_cast<std::size_t>(point)) + "." +
            digits.substr(static_cast<std::size_t>(point));
  }

  std::string scientific = digits.substr(0, 1);
  // Appended piece by piece: `"." + std::string&&` draws GCC 12's false -Wrestrict.
  if (n > 1) {
    scientific += '.';
    scientific += digits.substr(1);
  }
  scientific += 'e';
  scientific += std::to_string(exponent);

  if (negative) out += '-';
  out += plain.size() <= scientific.size() ? plain : scientific;
}

}  // namespace

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_shortest(out, value);
}

std::string json_number(double value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

}  // namespace lumirel
