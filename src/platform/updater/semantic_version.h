#pragma once
// Semantic versions ("1.0.1", "2.0.0-beta.2", "1.0.1+build.7") and their order: major,
// minor and patch numbers; then the pre-release part, a version without one ordering
// after every pre-release of the same numbers; then the build metadata, a version
// without it ordering before every one with it. Pre-release and build identifiers are
// compared one by one: numeric ones by value, numeric before alphanumeric, alphanumeric
// ones byte by byte in ASCII; when one list is a prefix of the other the shorter orders
// first. Build identifiers may carry leading zeros: equal values then order by their
// text, so that the order stays total ("7" before "07").

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumirel {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after '-'
  std::vector<std::string> build;        // dot-separated identifiers after '+'

  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }
};

// Strict semantic-version syntax: three numbers without leading zeros, identifiers of
// [0-9A-Za-z-] that are not empty, no leading zeros in numeric pre-release identifiers.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

std::string to_string(const SemanticVersion& version);

}  // namespace lumirel
