#include "tageston/tageston.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tageston/tageston_table.h"

namespace lumirel {
namespace {

// The rule, written out again here so that the committed table is checked against it
// rather than against its own generator.
struct RuleRow {
  double ratio;
  std::int64_t hz_e4;     // hz × 10^4, rounded
  std::int64_t cents_e4;  // cents × 10^4, rounded
};

RuleRow rule_row(int day_index) {
  const double pi = std::acos(-1.0);
  const double e = 0.0167086;
  const double m = 2.0 * pi * (day_index - 2) / 365.256363;
  double ea = m;
  for (;;) {
    double f = ea - e * std::sin(ea) - m;
    double step = f / (1.0 - e * std::cos(ea));
    ea -= step;
    if (std::fabs(step) < 1e-15) break;
  }
  double r = 1.0 - e * std::cos(ea);
  double q = 1.000560094 / (r * r);
  return {q, std::llround(428.7 * q * 1e4), std::llround(1200.0 * std::log2(q) * 1e4)};
}

std::int64_t e4(double x) { return std::llround(x * 1e4); }

TEST(TagestonTable, EveryRowFollowsTheRule) {
  ASSERT_EQ(TAGESTON_TABLE.size(), 365u);
  int differs_from_rounded_hz = 0;
  for (int d = 0; d < 365; ++d) {
    const TagestonEntry& row = TAGESTON_TABLE[static_cast<std::size_t>(d)];
    SCOPED_TRACE(std::string(row.date));
    // Dates run 2026-01-01 .. 2026-12-31 in order; the date arithmetic itself is
    // checked by the lookups below.
    ASSERT_EQ(row.date.size(), 10u);
    EXPECT_EQ(row.date.substr(0, 5), "2026-");
    if (d > 0) {
      EXPECT_LT(TAGESTON_TABLE[static_cast<std::size_t>(d - 1)].date, row.date);
    }

    RuleRow expected = rule_row(d);
    EXPECT_EQ(e4(row.hz), expected.hz_e4);
    EXPECT_EQ(e4(row.cents), expected.cents_e4);
    // The stored values are exactly the 4-decimal numbers, not just close to them.
    EXPECT_EQ(row.hz, static_cast<double>(expected.hz_e4) / 1e4);
    EXPECT_EQ(row.cents, static_cast<double>(expected.cents_e4) / 1e4);

    if (std::llround(1200.0 * std::log2(row.hz / 428.7) * 1e4) != e4(row.cents)) {
      ++differs_from_rounded_hz;
    }
  }
  // Cents come from the unrounded ratio; from the rounded Hz they would differ here.
  EXPECT_EQ(differs_from_rounded_hz, 270);
}

TEST(TagestonTable, TellingRows) {
  struct Case {
    const char* date;
    double hz;
    double cents;
  };
  const Case cases[] = {
      {"2026-01-01", 443.6323, 59.2751},   {"2026-01-02", 443.6392, 59.3021},
      {"2026-01-03", 443.6415, 59.3112},   {"2026-01-04", 443.6392, 59.3021},
      {"2026-04-01", 429.5184, 3.3018},    {"2026-07-05", 414.9578, -56.4045},
      {"2026-09-30", 427.7334, -3.9079},   {"2026-12-31", 443.6171, 59.2157},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    TagestonInfo info = lookup_tageston(c.date);
    EXPECT_EQ(info.hz, c.hz);
    EXPECT_EQ(info.cents_from_base, c.cents);
    EXPECT_EQ(info.date, c.date);
  }
  double lowest = TAGESTON_TABLE[0].hz, highest = TAGESTON_TABLE[0].hz;
  for (const TagestonEntry& row : TAGESTON_TABLE) {
    lowest = std::min(lowest, row.hz);
    highest = std::max(highest, row.hz);
  }
  EXPECT_EQ(lowest, 414.9578);
  EXPECT_EQ(highest, 443.6415);
}

TEST(Tageston, DateTurnsAtMidnightUtc) {
  struct Case {
    const char* name;
    std::int64_t unix_seconds;
    const char* date;
    double hz;
    double cents;
  };
  const Case cases[] = {
      {"last second of 2025", 1767225599, "2025-12-31", 428.7, 0.0},
      {"first second of 2026", 1767225600, "2026-01-01", 443.6323, 59.2751},
      {"last second of 1 January", 1767311999, "2026-01-01", 443.6323, 59.2751},
      {"first second of 2 January", 1767312000, "2026-01-02", 443.6392, 59.3021},
      {"1 March (2026 has no 29 February)", 1772323200, "2026-03-01", 436.8586, 32.6376},
      {"last second of 2026", 1798761599, "2026-12-31", 443.6171, 59.2157},
      {"first second of 2027", 1798761600, "2027-01-01", 428.7, 0.0},
      {"a leap day", 1709164800, "2024-02-29", 428.7, 0.0},
      {"the epoch", 0, "1970-01-01", 428.7, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TagestonInfo info = compute_todays_tageston(c.unix_seconds);
    EXPECT_EQ(info.date, c.date);
    EXPECT_EQ(info.hz, c.hz);
    EXPECT_EQ(info.cents_from_base, c.cents);
  }
}

// The form without arguments reads the system's clock: today's UTC date, as the C
// library gives it. A date that turns during the test may give either day.
TEST(Tageston, TodayIsTheSystemClocksUtcDate) {
  auto utc_today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return std::string(text);
  };
  const std::string before = utc_today();
  const TagestonInfo info = compute_todays_tageston();
  const std::string after = utc_today();
  EXPECT_TRUE(info.date == before || info.date == after) << info.date << " is neither " << before << " nor " << after;
  const TagestonInfo looked_up = lookup_tageston(info.date);
  EXPECT_EQ(info.hz, looked_up.hz);
  EXPECT_EQ(info.cents_from_base, looked_up.cents_from_base);
}

TEST(Tageston, OnlyTheExactTextMatches) {
  const std::string texts[] = {
      "2026-1-1", " 2026-01-01", "2026-01-01 ", "", "2026/01/01", "2026-02-29",
      std::string("2026-01-01\0", 11),  // same bytes as a row, but one longer
      "2026-01-0",                       // a prefix of a row
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE("\"" + text + "\"");
    TagestonInfo info = lookup_tageston(text);
    EXPECT_EQ(info.hz, 428.7);
    EXPECT_EQ(info.cents_from_base, 0.0);
    EXPECT_EQ(info.date, text);
  }
}

TEST(Tageston, JsonAnswerKeepsKeyOrderAndShortestNumbers) {
  EXPECT_EQ(tageston_to_json(lookup_tageston("2026-07-05")),
            R"({"hz":414.9578,"cents_from_base":-56.4045,"date":"2026-07-05"})");
  EXPECT_EQ(tageston_to_json(lookup_tageston("2027-01-01")),
            R"({"hz":428.7,"cents_from_base":0,"date":"2027-01-01"})");
  EXPECT_EQ(tageston_to_json(TagestonInfo{432.0, std::nan(""), "x"}),
            R"({"hz":432,"cents_from_base":null,"date":"x"})");
}

TEST(Tageston, JsonAnswerEscapesAnyDateText) {
  // Whatever text was looked up comes back as a JSON string, never as markup or a
  // broken answer, even when it is not valid UTF-8.
  std::string answer = tageston_to_json(lookup_tageston("\"}<script>\n\xff"));
  nlohmann::json parsed = nlohmann::json::parse(answer);
  EXPECT_EQ(parsed["date"], "\"}<script>\n\xef\xbf\xbd");
  EXPECT_EQ(parsed["hz"], 428.7);
}

}  // namespace
}  // namespace lumirel
