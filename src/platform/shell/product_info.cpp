/*
 * Parses and orders semantic versions: MAJOR.MINOR.PATCH, an optional pre-release after '-' and
 * build metadata after '+'. Parsing cuts off the '+' part first, then the '-' part, checks each
 * dot-separated field of both, and reads the three core numbers, rejecting leading zeros and
 * values beyond 64 bits. Comparison goes by the core numbers, then the pre-release, where absent
 * ranks above present, then the build metadata, where absent ranks below present.
 */
#include "platform/shell/product_info.h"

#include <charconv>
#include <vector>

namespace lumirel::shell {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "0" passes and "01" fails; from_chars reports a value past the 64-bit maximum as out of range,
// which fails as too large.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!all_digits(s)) return fail(std::string(what) + " is not a number");
  if (s.size() > 1 && s[0] == '0') return fail(std::string(what) + " has a leading zero");
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return fail(std::string(what) + " is too large");
  return v;
}

// Empty fields are kept: "1..2" gives three parts with an empty middle, and "" gives one empty
// part, so the callers see and reject them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Only the pre-release passes true, so build metadata may keep numeric fields such as "001".
Result<void> check_identifiers(std::string_view s, std::string_view what, bool numbers_without_leading_zero) {
  for (std::string_view part : split_dots(s)) {
    if (part.empty()) return fail(std::string(what) + " has an empty field");
    for (char c : part)
      if (!is_identifier_char(c)) return fail(std::string(what) + " has an invalid character");
    if (numbers_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0')
      return fail(std::string(what) + " has a leading zero");
  }
  return ok();
}

// Example: "rc.10" against "rc.9" has equal first fields, then two numeric fields of lengths 2 and
// 1, so the result is 1. When all shared fields match, the shorter list sorts first: "rc" before
// "rc.1".
int compare_fields(std::string_view a, std::string_view b) {
  auto fa = split_dots(a), fb = split_dots(b);
  for (std::size_t i = 0; i < fa.size() && i < fb.size(); ++i) {
    bool na = all_digits(fa[i]), nb = all_digits(fb[i]);
    if (na && nb) {
      // Equal-length digit strings without leading zeros compare as numbers.
      if (fa[i].size() != fb[i].size()) return fa[i].size() < fb[i].size() ? -1 : 1;
      if (int c = fa[i].compare(fb[i])) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;  // numeric fields sort before alphanumeric ones
    } else if (int c = fa[i].compare(fb[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  if (fa.size() == fb.size()) return 0;
  return fa.size() < fb.size() ? -1 : 1;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  auto failed = [&](const std::string& reason) { return fail("invalid version " + std::string(text) + ": " + reason); };
  SemanticVersion v;
  std::string_view core = text;
  // Cut at the first '+': "1.2.3-rc.1+b.5" leaves metadata "b.5" and core "1.2.3-rc.1"; a '-'
  // after the '+' stays in the metadata.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (auto r = check_identifiers(v.build_metadata, "build metadata", false); !r) return failed(r.error());
  }
  // The first '-' starts the pre-release, so "1.0.0-x-y" keeps "x-y" whole.
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (auto r = check_identifiers(v.pre_release, "pre-release", true); !r) return failed(r.error());
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return failed("expected MAJOR.MINOR.PATCH");
  auto major = parse_number(parts[0], "major");
  if (!major) return failed(major.error());
  auto minor = parse_number(parts[1], "minor");
  if (!minor) return failed(minor.error());
  auto patch = parse_number(parts[2], "patch");
  if (!patch) return failed(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // An empty pre-release is a release, which ranks above any pre-release of the same core: 1.0.0
  // is above 1.0.0-rc.1.
  if (a.pre_release != b.pre_release) {
    if (a.pre_release.empty()) return 1;
    if (b.pre_release.empty()) return -1;
    if (int c = compare_fields(a.pre_release, b.pre_release)) return c;
  }
  if (a.build_metadata == b.build_metadata) return 0;
  if (a.build_metadata.empty()) return -1;
  if (b.build_metadata.empty()) return 1;
  // Example: "b.2" against "b.10" compares 2 with 10 by length, so 1.0.0+b.2 sorts first.
  return compare_fields(a.build_metadata, b.build_metadata);
}

}  // namespace lumirel::shell
