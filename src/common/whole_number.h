#pragma once
// A whole number that is all of `text`, in decimal: none for an empty text, any other
// character (a sign where the type has none, a space, a fraction) or a value out of range.

#include <charconv>
#include <optional>
#include <string_view>

namespace lumirel {

template <class Number>
std::optional<Number> parse_whole_number(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace lumirel
