#pragma once
// The argument object of one page call, read from its JSON text exactly as the page
// wrote it. A strict pass over the parser's events keeps what a parsed tree would
// lose: whether a number was written as 1500, 1500.0 or 1.5e3, and the sign of -0.
// Only the keys a command declares are kept; every other key is skipped with its
// value and costs nothing.
//
// Reading never throws: malformed JSON, a lone surrogate, invalid UTF-8 or a number
// beyond any 64-bit float is a failure text like a mistyped value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumirel {

// The reason given for a key that is absent.
inline constexpr std::string_view kArgumentMissing = "missing";

class CommandArguments {
 public:
  // Reads `json`, which must be one JSON object (whitespace around it allowed; an
  // empty text counts as an empty object). Keeps the values of `keys`; a kept key
  // given twice fails. The failure text is the reason alone, for the caller to name
  // the command and the key.
  static Result<CommandArguments> read(std::string_view json, std::span<const std::string_view> keys);

  // Each fails with "missing" or "expected …, found …".
  // A JSON string.
  Result<std::string> text(std::string_view key) const;
  // A whole number from 0 to 2^64-1 written without sign, fraction or exponent.
  Result<std::uint64_t> u64(std::string_view key) const;
  // Any JSON number.
  Result<double> number(std::string_view key) const;
  // Any JSON number; null or a missing key give none.
  Result<std::optional<double>> optional_number(std::string_view key) const;

  struct Value {
    enum class Kind { null, boolean, unsigned_integer, negative_integer, floating, string, object, array };
    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t unsigned_integer = 0;
    std::int64_t negative_integer = 0;  // 0 here is -0
    double floating = 0.0;
    std::string text;  // a string's content, or a float as written
  };

 private:
  friend class ArgumentReader;
  const Value* find(std::string_view key) const;

  std::vector<std::pair<std::string, Value>> values_;
};

}  // namespace lumirel
