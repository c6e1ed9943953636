#pragma once
// The program as the shell reports it, with its version as a semantic version.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumirel::shell {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // empty: none
  std::string build_metadata;  // empty: none
  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", numbers without leading zeros. Fails with
// "invalid version {text}: {reason}".
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Ordering of releases: major, minor, patch; a pre-release sorts before its release;
// pre-release fields compare numerically when both are numbers, else as text; build
// metadata last. Negative, zero or positive.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

struct ProductInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

}  // namespace lumirel::shell
