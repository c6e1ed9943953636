/*
 * Parses semantic-version text into a SemanticVersion, orders two versions and writes one back as
 * text. Parsing cuts off the build part at the first '+', then the pre-release part at the first
 * '-' of what is left, and splits the rest on dots into exactly three numbers; every failure
 * message quotes the input through printable_text. Ordering compares the numbers, then whether a
 * pre-release exists, then the pre-release identifiers, then the build identifiers, with one
 * identifier comparison serving both lists.
 */
#include "platform/updater/semantic_version.h"

#include <algorithm>

#include "common/whole_number.h"
#include "platform/updater/printable_text.h"

namespace lumirel {
namespace {

// Empty text is false, so an empty dot-separated part never counts as a number.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// "0" passes and "01" fails; a value that parse_whole_number cannot hold (an empty optional) is
// reported as too large.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return fail(std::string(what) + " is not a number");
  if (s.size() > 1 && s.front() == '0') return fail(std::string(what) + " has a leading zero");
  const std::optional<std::uint64_t> value = parse_whole_number<std::uint64_t>(s);
  if (!value) return fail(std::string(what) + " is too large");
  return *value;
}

// Always yields at least one part: "" gives one empty part and "1..2" gives "1", "", "2", so the
// callers reject empty parts.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  for (auto id : split_dots(s)) {
    if (!is_identifier(id)) return fail(pre_release ? "empty or invalid pre-release identifier"
                                                    : "empty or invalid build identifier");
    // Only pre-release identifiers are held to this rule; build "007" is accepted.
    if (pre_release && is_digits(id) && id.size() > 1 && id.front() == '0') {
      return fail("numeric pre-release identifier with a leading zero");
    }
    out.emplace_back(id);
  }
  return out;
}

// Compares digit texts without converting them, so any length works without overflow: "010"
// against "9" strips to "10" and "9", and the longer one is larger. Same-length digit texts
// compare byte by byte in numeric order.
std::strong_ordering compare_numeric_texts(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  const auto sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  if (auto c = sa.compare(sb); c != 0) return c <=> 0;
  return a.size() <=> b.size();  // equal values: fewer leading zeros first ("7" before "07")
}

// "alpha" against "alpha.1": the shared identifier is equal, so the shorter list orders first. Two
// empty lists are equal.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool na = is_digits(a[i]), nb = is_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numeric_texts(a[i], b[i]);
    } else if (na != nb) {
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release orders after its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Here both lists are empty or both are not; two empty lists compare equal.
  if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  return compare_identifiers(a.build, b.build);  // no build metadata orders first
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto fails = [&](std::string why) { return fail("invalid version \"" + printable_text(text) + "\": " + why); };
  std::string_view rest = text;
  std::string_view build, pre;
  bool has_build = false, has_pre = false;
  // The '+' is cut first because build identifiers may contain '-': "1.0.0+a-b" keeps "a-b" as its
  // build part.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  // A later '-' stays in the pre-release text: "1.0.0-rc-1" gives the identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return fails("major.minor.patch expected");
  SemanticVersion v;
  static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(core[i], kNames[i]);
    if (!n) return fails(n.error());
    *fields[i] = *n;
  }
  // The flag keeps "1.0.0-" from reading as no pre-release: its empty text splits into one empty
  // identifier, which is rejected.
  if (has_pre) {
    auto ids = parse_identifiers(pre, true);
    if (!ids) return fails(ids.error());
    v.pre_release = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false);
    if (!ids) return fails(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::string to_string(const SemanticVersion& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  // Writes `lead` before the first identifier and '.' between the others; an empty list adds
  // nothing.
  const auto join = [&](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  join('-', version.pre_release);
  join('+', version.build);
  return out;
}

}  // namespace lumirel
