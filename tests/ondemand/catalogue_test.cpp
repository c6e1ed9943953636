// test-labels: network
#include "ondemand/catalogue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "support/radio_server.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::RadioServer;

// Builds one catalogue row whose paths and names all derive from id: row("a") has download_url
// "/media/a.flac", art "/art/a.jpg", artist "Artist a" and title "Title a".
json row(const std::string& id) {
  return {{"track_id", id},
          {"download_url", "/media/" + id + ".flac"},
          {"media", {{"art", "/art/" + id + ".jpg"}, {"artist", "Artist " + id}, {"title", "Title " + id}}}};
}

// per_page and total stay at 100 and 7 whatever rows are passed, so between cases only page,
// total_pages and the rows change.
json page_body(std::uint32_t page, std::uint32_t total_pages, std::vector<std::string> ids) {
  json rows = json::array();
  for (const auto& id : ids) rows.push_back(row(id));
  return {{"page", page}, {"per_page", 100}, {"total", 7}, {"total_pages", total_pages}, {"rows", rows}};
}

// The text is kOnDemandPagePath followed by the page's decimal digits; the same text scripts an
// answer and is compared with the recorded request targets.
std::string page_target(std::uint32_t page) { return std::string(kOnDemandPagePath) + std::to_string(page); }

std::vector<std::string> ids_of(const std::vector<OnDemandTrack>& tracks) {
  std::vector<std::string> ids;
  for (const auto& t : tracks) ids.push_back(t.track_id);
  return ids;
}

// One RadioServer serves every test of the suite; SetUp wipes its scripts and recorded requests so
// nothing carries over from an earlier test or table case.
class CatalogueServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new RadioServer;
    ASSERT_TRUE(server_->start());
  }
  static void TearDownTestSuite() {
    // Nulling the pointer after the delete makes a later SetUp fail its check rather than use
    // freed memory.
    delete server_;
    server_ = nullptr;
  }
  // Also called directly at the top of each table case, so every case starts with no scripts and
  // no recorded requests.
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    server_->command({{"cmd", "clear_scripts"}});
    server_->command({{"cmd", "clear_records"}});
  }
  // Scripts the answer to one page: the body as JSON with the given status, 200 unless a test asks
  // for another.
  void serve_page(std::uint32_t number, json body, int status = 200) {
    server_->script({{"match", page_target(number)}, {"status", status}, {"body_json", std::move(body)}});
  }
  // Targets of the recorded catalogue requests, in the order the server reports them; the tests
  // compare them with page targets in ascending page order.
  std::vector<std::string> targets_asked() {
    std::vector<std::string> targets;
    for (const auto& r : server_->requests("/api/station/orvanta/ondemand")) targets.push_back(r["target"]);
    return targets;
  }

  static RadioServer* server_;
};

RadioServer* CatalogueServerTest::server_ = nullptr;

// The loader asks pages 1, 2, ... and stops after a page whose total_pages is not above its own
// number, reading the count from each page afresh. In "a later page raises the count" page 2 says
// 4, so pages 3 and 4 are asked. In "a page not above its number ends" page 2 says 2, and the load
// stops there although page 1 said 5.
TEST_F(CatalogueServerTest, PagesUntilAPageIsTheLast) {
  struct Page {
    std::uint32_t total_pages;
    std::vector<std::string> ids;
  };
  struct Case {
    const char* name;
    std::vector<Page> pages;  // what pages 1, 2, ... answer
    // Most cases script one page more, carrying row "x", which would show in the ids if the loader
    // read one page too far.
    std::size_t pages_asked;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"no pages acts as one", {{0, {"a", "b"}}, {0, {"x"}}}, 1, {"a", "b"}},
      {"one page", {{1, {"a"}}, {1, {"x"}}}, 1, {"a"}},
      {"three pages", {{3, {"a"}}, {3, {"b", "c"}}, {3, {"d"}}, {3, {"x"}}}, 3, {"a", "b", "c", "d"}},
      {"a later page raises the count", {{2, {"a"}}, {4, {"b"}}, {4, {"c"}}, {4, {"d"}}, {4, {"x"}}}, 4, {"a", "b", "c", "d"}},
      {"a page not above its number ends", {{5, {"a"}}, {2, {"b"}}, {5, {"x"}}}, 2, {"a", "b"}},
      {"the same rows every time", {{3, {"a", "b"}}, {3, {"a", "b"}}, {3, {"a", "b"}}}, 3, {"a", "b", "a", "b", "a", "b"}},
      {"an empty page", {{1, {}}}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      auto number = static_cast<std::uint32_t>(i + 1);
      serve_page(number, page_body(number, c.pages[i].total_pages, c.pages[i].ids));
    }
    // Each load logs exactly one summary line and nothing on the error stream; "three pages" gives
    // "[OnDemand] Loaded 4 tracks from 3 pages".
    log::ScopedCapture capture;
    auto tracks = load_ondemand_library(server_->settings());
    ASSERT_TRUE(tracks.ok()) << tracks.error();
    EXPECT_EQ(ids_of(*tracks), c.ids);

    std::vector<std::string> expected_targets;
    // Pages 1 to pages_asked in order; a repeated, skipped or extra request fails the comparison.
    for (std::size_t p = 1; p <= c.pages_asked; ++p) expected_targets.push_back(page_target(static_cast<std::uint32_t>(p)));
    EXPECT_EQ(targets_asked(), expected_targets);
    EXPECT_EQ(capture.out_lines(), std::vector<std::string>{"[OnDemand] Loaded " + std::to_string(c.ids.size()) +
                                                            " tracks from " + std::to_string(c.pages_asked) + " pages"});
    EXPECT_TRUE(capture.err_lines().empty());
  }
}

// The server's catalogue command with per_page 1 spreads three rows over three pages; each request
// must be a GET with x-ovr-lumirel set to 1.
TEST_F(CatalogueServerTest, EveryPageCarriesTheHeaderOverOneConnection) {
  server_->command({{"cmd", "catalogue"}, {"rows", {row("a"), row("b"), row("c")}}, {"per_page", 1}});
  auto tracks = load_ondemand_library(server_->settings());
  ASSERT_TRUE(tracks.ok()) << tracks.error();
  EXPECT_EQ(ids_of(*tracks), (std::vector<std::string>{"a", "b", "c"}));
  auto requests = server_->requests("/api/station/orvanta/ondemand");
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(RadioServer::header(r, "x-ovr-lumirel"), "1");
    // Equal conn values for all three requests show the pages were fetched over the first
    // request's connection.
    EXPECT_EQ(r["conn"], requests[0]["conn"]);
  }
}

// Page 1 answers {total_pages: 3} with row a. A failure on a later page fails the whole load, so
// row a is never returned. The text names the stage, HTTP or JSON, and the page number, and the
// load logs nothing.
TEST_F(CatalogueServerTest, FailuresNameThePageAndDiscardEarlierPages) {
  struct Case {
    const char* name;
    std::vector<json> scripts;  // applied after page 1 answers {total_pages: 3}
    std::string expected;       // exact text, or the prefix when it ends with ": "
  };
  const Case cases[] = {
      {"an HTML error page",
       {{{"match", page_target(2)}, {"status", 500}, {"body", "<html><body>Internal error</body></html>"}}},
       "JSON 2: error decoding response body"},
      {"a body that is not a catalogue page",
       {{{"match", page_target(2)}, {"body_json", {{"page", 2}}}}},
       "JSON 2: error decoding response body"},
      {"a server that never answers",
       {{{"match", page_target(2)}, {"no_answer", true}}},
       "HTTP 2: no response within 5000 ms"},
      {"a reset before the body ends",
       {{{"match", page_target(2)}, {"body", std::string(5000, ' ')}, {"reset_after", 100}}},
       "JSON 2: "},
      {"a body that stalls", {{{"match", page_target(3)}, {"body", std::string(5000, ' ')}, {"stall_after", 10}}},
       "JSON 3: no data for 5000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    serve_page(1, page_body(1, 3, {"a"}));
    serve_page(2, page_body(2, 3, {"b"}));
    // These are added after the page-2 answer, and the expected texts rely on them taking effect
    // over it for the same target.
    for (const auto& s : c.scripts) server_->script(s);
    log::ScopedCapture capture;
    // Limits a loaded machine's pauses never reach, short enough to wait out.
    auto tracks = load_ondemand_library(server_->settings(), {20s, 5000ms});
    ASSERT_FALSE(tracks.ok());
    // A reset's wording comes from the transport, so only the prefix is fixed and some reason must
    // follow it.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(tracks.error().starts_with(c.expected)) << tracks.error();
      EXPECT_GT(tracks.error().size(), c.expected.size());
    } else {
      EXPECT_EQ(tracks.error(), c.expected);
    }
    // A failed load logs nothing, not even the summary line.
    EXPECT_TRUE(capture.lines().empty());
  }
}

// A station whose catalogue never ends (every page valid, total_pages at its largest)
// grew the program by megabytes a second in one call until the system ended it. One
// call stops past its bounds with a text; a catalogue right at a bound still loads.
TEST_F(CatalogueServerTest, ACatalogueThatNeverEndsFailsPastItsBounds) {
  // This is the largest uint32 value and the largest total_pages a page can carry (see
  // PagesAndRows), so the page count alone never ends the load.
  constexpr std::uint32_t kEndless = 4294967295u;
  std::vector<std::string> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back("t" + std::to_string(i));
  struct Case {
    const char* name;
    json page;  // every page answers this
    OnDemandLibraryOptions options;
    std::string expected;  // empty: loads
    std::size_t pages_asked;
  };
  // Each option set lowers one bound and leaves the rest at their defaults. quick lifts the page,
  // track and byte bounds to their largest values, so only its 300 ms duration can stop the load.
  OnDemandLibraryOptions pages5;
  pages5.max_pages = 5;
  OnDemandLibraryOptions tracks250;
  tracks250.max_tracks = 250;
  OnDemandLibraryOptions bytes50k;
  bytes50k.max_body_bytes = 50000;
  OnDemandLibraryOptions quick;
  quick.max_duration = 300ms;
  quick.max_pages = kEndless;
  quick.max_tracks = SIZE_MAX;
  quick.max_body_bytes = SIZE_MAX;
  // "pages" asks 5 pages and fails without a sixth request. "tracks" gets 100 rows a page, which
  // makes 300 after 3 pages, past 250. "exactly the track bound" gets 83 rows on each of 3 pages,
  // 249 tracks, and loads.
  const Case cases[] = {
      {"pages", page_body(1, kEndless, {"a"}), pages5, "Catalogue too large: more than 5 pages", 5},
      {"exactly the page bound", page_body(1, 5, {"a"}), pages5, "", 5},
      {"tracks", page_body(1, kEndless, hundred), tracks250, "Catalogue too large: more than 250 tracks", 3},
      {"exactly the track bound", page_body(1, 3, {hundred.begin(), hundred.begin() + 83}), tracks250, "", 3},
      {"bytes", page_body(1, kEndless, hundred), bytes50k, "Catalogue too large: more than 50000 bytes", 0},
      {"time", page_body(1, kEndless, hundred), quick, "Catalogue not loaded within 300 ms", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // One script on the catalogue path answers every page request with c.page, whose page field
    // stays 1.
    server_->script({{"match", "/api/station/orvanta/ondemand"}, {"body_json", c.page}});
    log::ScopedCapture capture;
    auto tracks = load_ondemand_library(server_->settings(), c.options);
    if (c.expected.empty()) {
      ASSERT_TRUE(tracks.ok()) << tracks.error();
    } else {
      ASSERT_FALSE(tracks.ok());
      EXPECT_EQ(tracks.error(), c.expected);
      EXPECT_TRUE(capture.lines().empty());
    }
    // How many pages fit in 50000 bytes or 300 ms depends on body size and machine speed, so those
    // cases only require a first request.
    if (c.pages_asked != 0) {
      EXPECT_EQ(targets_asked().size(), c.pages_asked);
    } else {
      EXPECT_GE(targets_asked().size(), 1u);
    }
  }
}

// The address reaches the library as a C string: a NUL in it cut the request's path off,
// and the request went to the server's root instead of failing.
TEST_F(CatalogueServerTest, AnAddressWithAControlCharacterFetchesNothing) {
  // The page is scripted so that a request, had one been sent, would succeed; the test requires
  // that none is sent.
  serve_page(1, page_body(1, 1, {"a"}));
  RadioSettings settings = server_->settings();
  // The pointer-and-length constructor keeps the NUL and the 10 characters after it; building from
  // the literal alone would stop at the NUL.
  settings.address += std::string("\0/elsewhere", 11);
  auto tracks = load_ondemand_library(settings);
  ASSERT_FALSE(tracks.ok());
  EXPECT_EQ(tracks.error(), "HTTP 1: refused URL: it holds a control character");
  EXPECT_TRUE(server_->requests().empty());
}

// A 503 whose body is a valid page still loads its rows, so the result follows the body, not the
// status.
TEST_F(CatalogueServerTest, AnErrorStatusWithACataloguePageCounts) {
  serve_page(1, page_body(1, 1, {"a"}), 503);
  auto tracks = load_ondemand_library(server_->settings());
  ASSERT_TRUE(tracks.ok()) << tracks.error();
  EXPECT_EQ(ids_of(*tracks), std::vector<std::string>{"a"});
}

TEST_F(CatalogueServerTest, TheCommandAnswersTheTracksAsJson) {
  // Row t1 adds an album with quotes and custom fields; row t2 has neither.
  json r = row("t1");
  r["media"]["album"] = "Album \"1\"";
  r["media"]["custom_fields"] = {{"label", "L"}, {"year", 1999}};
  serve_page(1, {{"page", 1}, {"per_page", 100}, {"total", 2}, {"total_pages", 1}, {"rows", {r, row("t2")}}});
  auto answer = fetch_ondemand_library(server_->settings());
  ASSERT_TRUE(answer.ok()) << answer.error();
  std::string origin = "https://" + server_->address();
  // download_url gets the origin prefixed, while art stays relative. Album and genre default to
  // "", while label, year and source default to null. Only a string custom field gives a value, so
  // label "L" comes through and the number 1999 gives a null year.
  EXPECT_EQ(*answer,
            "[{\"track_id\":\"t1\",\"download_url\":\"" + origin +
                "/media/t1.flac\",\"art\":\"/art/t1.jpg\",\"artist\":\"Artist t1\",\"title\":\"Title t1\","
                "\"album\":\"Album \\\"1\\\"\",\"genre\":\"\",\"label\":\"L\",\"year\":null,\"source\":null},"
                "{\"track_id\":\"t2\",\"download_url\":\"" + origin +
                "/media/t2.flac\",\"art\":\"/art/t2.jpg\",\"artist\":\"Artist t2\",\"title\":\"Title t2\","
                "\"album\":\"\",\"genre\":\"\",\"label\":null,\"year\":null,\"source\":null}]");
}

TEST(Catalogue, AnUnreachableServerFailsThePageRequest) {
  // The test expects nothing to answer at this address. The reason after "HTTP 1: " comes from the
  // platform, so the test only checks that one is there.
  auto tracks = load_ondemand_library(RadioSettings{"127.0.0.1:9", "", std::nullopt});
  ASSERT_FALSE(tracks.ok());
  EXPECT_TRUE(tracks.error().starts_with("HTTP 1: ")) << tracks.error();
  EXPECT_GT(tracks.error().size(), 8u);
}

// Page bodies around one media object (or one row, or the whole page).
std::string with_media(const std::string& media) {
  // The media text is spliced in raw, so a case can pass an object, an array, a string or
  // malformed JSON.
  return R"({"page":1,"per_page":100,"total":1,"total_pages":1,"rows":[{"track_id":"t","download_url":"/d","media":)" +
         media + "}]}";
}

// Album and genre may be missing, and then read as "", but null or a non-string fails the page. A
// null custom_fields counts as missing and any other value as present; only string values of
// label, year and source become track fields. A media array holds art, artist and title, then
// optionally album, genre and custom_fields.
TEST(CatalogueReader, MediaFieldsAndCustomFields) {
  struct Expect {
    std::string album, genre;
    bool has_custom;
    std::optional<std::string> label, year, source;
  };
  struct Case {
    const char* name;
    std::string media;
    std::optional<Expect> expect;  // none: the page fails
  };
  const std::string base = R"("art":"a","artist":"r","title":"t")";
  const Case cases[] = {
      {"no album, genre or custom fields", "{" + base + "}", Expect{"", "", false, {}, {}, {}}},
      {"album and genre", "{" + base + R"(,"album":"al","genre":"g"})", Expect{"al", "g", false, {}, {}, {}}},
      {"null album", "{" + base + R"(,"album":null})", std::nullopt},
      {"null genre", "{" + base + R"(,"genre":null})", std::nullopt},
      {"numeric album", "{" + base + R"(,"album":1})", std::nullopt},
      {"null custom fields", "{" + base + R"(,"custom_fields":null})", Expect{"", "", false, {}, {}, {}}},
      {"empty custom fields", "{" + base + R"(,"custom_fields":{}})", Expect{"", "", true, {}, {}, {}}},
      {"custom fields as an array", "{" + base + R"(,"custom_fields":["l","y","s"]})", Expect{"", "", true, {}, {}, {}}},
      {"custom fields as a string", "{" + base + R"(,"custom_fields":"label"})", Expect{"", "", true, {}, {}, {}}},
      {"custom fields as a number", "{" + base + R"(,"custom_fields":5})", Expect{"", "", true, {}, {}, {}}},
      {"custom fields of mixed types",
       "{" + base + R"(,"custom_fields":{"label":"L","year":1999,"source":null,"other":[1]}})",
       Expect{"", "", true, "L", {}, {}}},
      {"custom fields with an empty label and nested values",
       "{" + base + R"(,"custom_fields":{"label":"","year":{"y":"1999"},"source":"S"}})",
       Expect{"", "", true, "", {}, "S"}},
      {"a repeated custom field keeps the later value",
       "{" + base + R"(,"custom_fields":{"year":"1","year":"2"}})", Expect{"", "", true, {}, "2", {}}},
      {"malformed custom fields", "{" + base + R"(,"custom_fields":{"label":}})", std::nullopt},
      {"repeated artist", R"({"art":"a","artist":"r","artist":"r","title":"t"})", std::nullopt},
      {"repeated extra key", "{" + base + R"(,"x":1,"x":{"deep":[[[]]]}})", Expect{"", "", false, {}, {}, {}}},
      {"title in another case", R"({"art":"a","artist":"r","Title":"t"})", std::nullopt},
      {"title written with escapes", R"({"art":"a","artist":"r","\u0074itl\u0065":"t"})", Expect{"", "", false, {}, {}, {}}},
      {"missing title", R"({"art":"a","artist":"r"})", std::nullopt},
      {"array of three", R"(["a","r","t"])", Expect{"", "", false, {}, {}, {}}},
      {"array of five", R"(["a","r","t","al","g"])", Expect{"al", "g", false, {}, {}, {}}},
      {"array of six", R"(["a","r","t","al","g",{"year":"1"}])", Expect{"al", "g", true, {}, "1", {}}},
      {"array of two", R"(["a","r"])", std::nullopt},
      {"array of seven", R"(["a","r","t","al","g",null,"x"])", std::nullopt},
      {"a string in the place of the media", R"("media")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = deserialize_ondemand_response(with_media(c.media));
    // ok must match whether the case expects a result; on a mismatch the message prints the error
    // text.
    ASSERT_EQ(page.ok(), c.expect.has_value()) << (page.ok() ? "read" : page.error());
    if (!c.expect) continue;
    const OnDemandMedia& m = page->rows.at(0).media;
    EXPECT_EQ(m.art, "a");
    EXPECT_EQ(m.title, "t");
    EXPECT_EQ(m.album, c.expect->album);
    EXPECT_EQ(m.genre, c.expect->genre);
    ASSERT_EQ(m.custom_fields.has_value(), c.expect->has_custom);
    OnDemandTrack track = build_ondemand_track(page->rows.at(0), "host");
    EXPECT_EQ(track.label, c.expect->label);
    EXPECT_EQ(track.year, c.expect->year);
    EXPECT_EQ(track.source, c.expect->source);
  }
}

// total_pages must be a bare non-negative integer that fits 32 bits. A string, a fraction, an
// exponent, a minus sign (even on -0) or 4294967296 fails the page. Whitespace may surround the
// value, but nothing may follow it.
TEST(CatalogueReader, PagesAndRows) {
  const std::string media = R"({"art":"a","artist":"r","title":"t"})";
  const std::string good_row = R"({"track_id":"t","download_url":"/d","media":)" + media + "}";
  auto page = [&](const std::string& total_pages, const std::string& rows) {
    return R"({"page":1,"per_page":100,"total":1,"total_pages":)" + total_pages + R"(,"rows":)" + rows + "}";
  };
  struct Case {
    const char* name;
    std::string body;
    bool reads;
  };
  // substr(1) drops the page's opening brace, so the junk key becomes its first member. An unknown
  // 1 MiB string or 10000-deep array is skipped, but the same nesting under custom_fields fails
  // the page.
  const Case cases[] = {
      {"a good page", page("1", "[" + good_row + "]"), true},
      {"largest total_pages", page("4294967295", "[]"), true},
      {"total_pages too large", page("4294967296", "[]"), false},
      {"total_pages as digits in a string", page("\"3\"", "[]"), false},
      {"total_pages with a fraction", page("3.0", "[]"), false},
      {"total_pages with an exponent", page("1e2", "[]"), false},
      {"negative total_pages", page("-1", "[]"), false},
      {"total_pages of minus zero", page("-0", "[]"), false},
      {"missing per_page", R"({"page":1,"total":1,"total_pages":1,"rows":[]})", false},
      {"rows as an object", page("1", "{}"), false},
      {"a row that is a string", page("1", "[\"row\"]"), false},
      {"track_id as a number", page("1", R"([{"track_id":5,"download_url":"/d","media":)" + media + "}]"), false},
      {"a row as an array of three", page("1", R"([["t","/d",["a","r","t"]]])"), true},
      {"a row as an array of two", page("1", R"([["t","/d"]])"), false},
      {"the page as an array of five", R"([1,100,1,1,[["t","/d",)" + media + "]]]", true},
      {"the page as an array of four", R"([1,100,1,1])", false},
      {"whitespace around the value", " \r\n\t" + page("1", "[]") + " \n", true},
      {"a second value after it", page("1", "[]") + "{}", false},
      {"another character after it", page("1", "[]") + ";", false},
      {"a large extra value", R"({"junk":")" + std::string(1 << 20, 'x') + R"(",)" + page("1", "[]").substr(1), true},
      {"a deeply nested extra value",
       R"({"junk":)" + std::string(10000, '[') + std::string(10000, ']') + "," + page("1", "[]").substr(1), true},
      {"deeply nested custom fields",
       page("1", R"([{"track_id":"t","download_url":"/d","media":{"art":"a","artist":"r","title":"t","custom_fields":)" +
                     std::string(10000, '[') + std::string(10000, ']') + "}}]"),
       false},
      {"an empty body", "", false},
      {"an HTML body", "<html></html>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize_ondemand_response(c.body);
    EXPECT_EQ(r.ok(), c.reads) << (r.ok() ? "read" : r.error());
  }
}

TEST(CatalogueTrack, DownloadAddressIsJoinedAsPlainText) {
  struct Case {
    std::string path, expected;
  };
  const Case cases[] = {
      {"/media/a.flac", "https://radio.example:8443/media/a.flac"},
      {"media/a.flac", "https://radio.example:8443media/a.flac"},
      {"", "https://radio.example:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    OnDemandRow row{"id", c.path, OnDemandMedia{"/art.jpg", "A", "T", "", "", std::nullopt}};
    OnDemandTrack t = build_ondemand_track(row, "radio.example:8443");
    EXPECT_EQ(t.download_url, c.expected);
    EXPECT_EQ(t.art, "/art.jpg");
  }
}

TEST(CatalogueTrack, WrittenObjectKeepsItsKeysAndEscapes) {
  // The fields in order are track_id, download_url, art, artist, title, album, genre, label, year
  // and source.
  OnDemandTrack plain{"1", "https://h/d", "", "A", "T", "", "", std::nullopt, std::nullopt, std::nullopt};
  std::string out;
  // Appends to out. The expected text fixes the key order, writes unset optionals as null and
  // keeps empty strings as "".
  serialize_ondemand_track(plain, out);
  EXPECT_EQ(out,
            R"({"track_id":"1","download_url":"https://h/d","art":"","artist":"A","title":"T","album":"","genre":"",)"
            R"("label":null,"year":null,"source":null})");

  // The values hold quotes, a backslash, a script tag, non-ASCII text, a newline, a tab and a
  // control byte, with label set to "" to tell it from null.
  OnDemandTrack awkward{"q\"\\", "u", "</script>", "Ä — ✓", "line\nbreak\t\x01", "", "", "", "1999", "s"};
  std::string written = serialize_ondemand_tracks({awkward, plain});
  // Parsing the output back must restore every value exactly.
  auto back = nlohmann::json::parse(written);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]["track_id"], "q\"\\");
  EXPECT_EQ(back[0]["artist"], "Ä — ✓");
  EXPECT_EQ(back[0]["title"], "line\nbreak\t\x01");
  EXPECT_EQ(back[0]["label"], "");
  // The title's newline must be written escaped, which keeps the whole array on one line.
  EXPECT_EQ(written.find('\n'), std::string::npos);
  EXPECT_EQ(serialize_ondemand_tracks({}), "[]");
}

}  // namespace
}  // namespace lumirel
