/*
 * Checks the readers for now-playing frames: deserialize_ws_message on whole text frames, the
 * publication readers on single elements, and the three value readers of each nested record. Each
 * table row gives an input and its expected outcome, either a one-line summary or a refusal. The
 * rows pin the rules: strict JSON with nothing after the value, and case-sensitive keys. A known
 * key given twice refuses the frame, while an unknown key given twice is tolerated. Null on an
 * optional field reads as absent. Every record is accepted as an object or as a positional array.
 * Nesting depth is limited for known fields but not for skipped ones.
 */
#include "metadata/now_playing_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumirel {
namespace {

// One line per outcome, so a table row can state the whole expected record.
std::string summary(const WsMessage& m) {
  // Gives "connect(...)" with the dumped subs or "-", followed by "pub(...)" with "artist|title"
  // or "-". An empty string means neither part was present.
  std::string out;
  if (m.connect) out += "connect(" + (m.connect->subs ? m.connect->subs->dump() : std::string("-")) + ")";
  if (m.pub) {
    const auto& np = m.pub->data.np;
    out += "pub(" + (np ? np->now_playing.song.artist + "|" + np->now_playing.song.title : std::string("-")) + ")";
  }
  return out;
}

// Wraps inner in depth pairs of brackets; for example, nested(2, "") gives "[[]]".
std::string nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Value for the expected column meaning the reader must refuse the input.
constexpr const char* kFail = "<fails>";

TEST(NowPlayingMessages, FrameReaderTable) {
  const std::string song = R"({"pub":{"data":{"np":{"now_playing":{"song":{"artist":"A","title":"T"}}}}}})";
  struct Case {
    std::string name;
    std::string frame;
    std::string expected;  // summary, or kFail
  } cases[] = {
      {"no keys", "{}", ""},
      {"only extra keys, of every type", R"({"x":1,"y":[1,{"pub":2}],"z":{"a":null},"w":"s","v":true})", ""},
      {"empty array", "[]", ""},
      {"whitespace around the value", " \t\r\n{}\n ", ""},
      {"pub null reads as absent", R"({"pub":null})", ""},
      {"pub without its required data", R"({"pub":{}})", kFail},
      {"data without np", R"({"pub":{"data":{}}})", "pub(-)"},
      {"np null", R"({"pub":{"data":{"np":null}}})", "pub(-)"},
      {"all five levels as objects", song, "pub(A|T)"},
      {"extra keys at every level",
       R"({"id":7,"pub":{"offset":3,"data":{"x":[],"np":{"now_playing":{"song":{"id":"9","artist":"A","title":"T","art":null},"elapsed":12},"station":{}}}}})",
       "pub(A|T)"},
      {"empty artist and title are valid",
       R"({"pub":{"data":{"np":{"now_playing":{"song":{"artist":"","title":""}}}}}})", "pub(|)"},
      {"escapes decoded", R"({"pub":{"data":{"np":{"now_playing":{"song":{"artist":"A\u00e9\"","title":"\ud83c\udfb5"}}}}}})",
       "pub(A\xC3\xA9\"|\xF0\x9F\x8E\xB5)"},
      {"artist as a number fails the frame",
       R"({"pub":{"data":{"np":{"now_playing":{"song":{"artist":1,"title":"T"}}}}}})", kFail},
      {"title missing fails the frame", R"({"pub":{"data":{"np":{"now_playing":{"song":{"artist":"A"}}}}}})", kFail},
      {"required now_playing null fails", R"({"pub":{"data":{"np":{"now_playing":null}}}})", kFail},
      {"pub twice, equal values", R"({"pub":{"data":{}},"pub":{"data":{}}})", kFail},
      {"pub twice, the first null", R"({"pub":null,"pub":{"data":{}}})", kFail},
      {"field key twice deep inside",
       R"({"pub":{"data":{"np":{"now_playing":{"song":{"artist":"A","title":"T","title":"T"}}}}}})", kFail},
      {"extra key twice reads normally", R"({"x":1,"x":2,"pub":{"data":{}}})", "pub(-)"},
      {"keys are case-sensitive", R"({"Pub":{"data":{}},"PUB":5})", ""},
      {"an escaped key that decodes to pub", R"({"\u0070ub":{"data":{}}})", "pub(-)"},
      {"pub wholly in array form", R"({"pub":[[[[["A","T"]]]]]})", "pub(A|T)"},
      {"forms mixed level by level", R"({"pub":[{"np":[{"song":["A","T"]}]}]})", "pub(A|T)"},
      {"message as an array", R"([null,[[[[["A","T"]]]]]])", "pub(A|T)"},
      {"message array too long", R"([null,null,null])", kFail},
      {"song array of one string", R"({"pub":[[[[["A"]]]]]})", kFail},
      {"song array of three strings", R"({"pub":[[[[["A","T","X"]]]]]})", kFail},
      {"required record array too short", R"({"pub":[]})", kFail},
      {"PubDataInner array may be empty", R"({"pub":[[]]})", "pub(-)"},
      {"a second value after the frame", "{} {}", kFail},
      {"another character after the frame", "{}x", kFail},
      {"top-level null", "null", kFail},
      {"top-level string", R"("pub")", kFail},
      {"top-level number", "42", kFail},
      {"empty text", "", kFail},
      {"a comment", "{} // c", kFail},
      {"a trailing comma", R"({"x":1,})", kFail},
      {"single quotes", "{'pub':null}", kFail},
      {"subs null reads as absent", R"({"connect":{"subs":null}})", "connect(-)"},
      {"connect without subs", R"({"connect":{"client":"x"}})", "connect(-)"},
      {"subs as a number", R"({"connect":{"subs":5}})", "connect(5)"},
      {"subs as a string", R"({"connect":{"subs":"s"}})", "connect(\"s\")"},
      {"subs repeats a channel: the later wins, keys sorted",
       R"({"connect":{"subs":{"b":1,"a":{"k":1,"k":2},"b":3}}})", R"(connect({"a":{"k":2},"b":3}))"},
      {"subs twice fails", R"({"connect":{"subs":1,"subs":1}})", kFail},
      {"connect and pub together", R"({"connect":{"subs":{}},"pub":{"data":{}}})", "connect({})pub(-)"},
      {"malformed connect loses a good pub", R"({"connect":[1,2],)" + song.substr(1), kFail},
      {"malformed pub loses a good connect", R"({"connect":{"subs":{}},"pub":{"data":7}})", kFail},
      {"connect as a string", R"({"connect":"x"})", kFail},
      {"subs deep but within the limit", R"({"connect":{"subs":)" + nested(120, "") + "}}",
       "connect(" + nested(120, "") + ")"},
      {"subs nested too deep", R"({"connect":{"subs":)" + nested(200, "") + "}}", kFail},
      {"records nested too deep", nested(200, ""), kFail},
      {"deep value of an extra key is skipped", R"({"x":)" + nested(5000, "") + "}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize_ws_message(c.frame);
    if (c.expected == kFail) {
      // gtest builds the streamed message only when the expectation fails, so *r is dereferenced
      // only when r unexpectedly holds a value.
      EXPECT_FALSE(r.ok()) << summary(*r);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      // For example, the "connect and pub together" row gives connect({})pub(-): subs is dumped as
      // an empty object and np is absent.
      EXPECT_EQ(summary(*r), c.expected);
    }
  }
}

// Error texts must name the failing record: a one-element song array names SongData and its
// element count, and a numeric artist names the string type wanted.
TEST(NowPlayingMessages, FailureTextsNameTheRecord) {
  auto short_song = deserialize_ws_message(R"({"pub":[[[[["A"]]]]]})");
  ASSERT_FALSE(short_song.ok());
  EXPECT_NE(short_song.error().find("struct SongData with 2 elements"), std::string::npos) << short_song.error();
  auto number = deserialize_song_data(R"({"artist":1,"title":"T"})");
  ASSERT_FALSE(number.ok());
  EXPECT_NE(number.error().find("a string"), std::string::npos) << number.error();
}

TEST(NowPlayingMessages, PublicationReaderTable) {
  struct Case {
    std::string name;
    std::string element;
    std::string expected;  // "artist|title", "-" for no np, or kFail
  } cases[] = {
      {"object with np", R"({"data":{"np":{"now_playing":{"song":{"artist":"A","title":"T"}}}}})", "A|T"},
      {"object with np null", R"({"data":{"np":null}})", "-"},
      {"array form", R"([[[[["A","T"]]]]])", "A|T"},
      {"empty array: data is required", "[]", kFail},
      {"array too long", R"([{},{}])", kFail},
      {"string", R"("x")", kFail},
      {"number", "3", kFail},
      {"null", "null", kFail},
      {"song of three strings", R"([[[[["A","T","X"]]]]])", kFail},
      {"artist not a string", R"({"data":{"np":{"now_playing":{"song":{"artist":true,"title":"T"}}}}})", kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json value = nlohmann::json::parse(c.element);
    // Objects go to the map reader and arrays to the sequence reader. Any other value goes to the
    // map reader, which must refuse it.
    Result<PubData> r = value.is_object()  ? visit_pub_data_map(value)
                        : value.is_array() ? visit_pub_data_seq(value)
                                           : visit_pub_data_map(value);
    if (c.expected == kFail) {
      EXPECT_FALSE(r.ok());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // np absent or null shows as "-".
    const auto& np = r->data.np;
    EXPECT_EQ(np ? np->now_playing.song.artist + "|" + np->now_playing.song.title : "-", c.expected);
  }
  // The map and sequence readers refuse the other form; the value readers take either.
  EXPECT_FALSE(visit_pub_data_seq(nlohmann::json::object({{"data", nlohmann::json::object()}})).ok());
  EXPECT_FALSE(visit_song_data_map(nlohmann::json::array({"A", "T"})).ok());
  auto song = song_data_from_value(nlohmann::json::array({"A", "T"}));
  ASSERT_TRUE(song.ok());
  EXPECT_EQ(*song, (SongData{"A", "T"}));
  // A bare string is neither form, so even the value reader refuses it.
  EXPECT_FALSE(song_data_from_value(nlohmann::json("A")).ok());
}

// Each record below the publication has three value readers: either form, the object
// form alone and the array form alone. Each reads its record in both forms or refuses
// the other, whatever the level.
TEST(NowPlayingMessages, EachRecordsValueReadersTakeTheirFormsAndRefuseTheOthers) {
  using nlohmann::json;
  using Reader = std::function<Result<std::string>(json)>;
  // A reader's outcome as "artist|title" ("-" where the record holds no song).
  const auto song_text = [](const SongData& s) { return s.artist + "|" + s.title; };
  // Turns a record reader and a projection into a Reader giving "artist|title". A refusal passes
  // through with its error text.
  const auto of = [](auto read, auto text) -> Reader {
    return [read, text](json v) -> Result<std::string> {
      auto r = read(std::move(v));
      if (!r.ok()) return fail(r.error());
      return text(*r);
    };
  };
  // Projections from each level down to its song.
  const auto song_of_np = [&](const NpData& n) { return song_text(n.song); };
  const auto song_of_update = [&](const StationUpdate& u) { return song_text(u.now_playing.song); };
  // PubDataInner gives "-" when np is absent.
  const auto song_of_inner = [&](const PubDataInner& i) { return i.np ? song_of_update(*i.np) : std::string("-"); };

  // The song in both forms. Each higher record wraps it once more: as a single key in object form,
  // or as a single element in array form.
  const json song_object = {{"artist", "A"}, {"title", "T"}};
  const json song_array = json::array({"A", "T"});
  struct Record {
    std::string name;
    json object_form;
    json array_form;
    Reader either, map, seq;
  };
  const std::vector<Record> records = {
      {"SongData", song_object, song_array, of(song_data_from_value, song_text), of(visit_song_data_map, song_text),
       of(visit_song_data_seq, song_text)},
      {"NpData", {{"song", song_object}}, json::array({song_array}), of(np_data_from_value, song_of_np),
       of(visit_np_data_map, song_of_np), of(visit_np_data_seq, song_of_np)},
      {"StationUpdate", {{"now_playing", {{"song", song_object}}}}, json::array({json::array({song_array})}),
       of(station_update_from_value, song_of_update), of(visit_station_update_map, song_of_update),
       of(visit_station_update_seq, song_of_update)},
      {"PubDataInner", {{"np", {{"now_playing", {{"song", song_object}}}}}},
       json::array({json::array({json::array({song_array})})}), of(pub_data_inner_from_value, song_of_inner),
       of(visit_pub_data_inner_map, song_of_inner), of(visit_pub_data_inner_seq, song_of_inner)},
  };
  for (const Record& r : records) {
    SCOPED_TRACE(r.name);
    const auto expect_read = [](const Reader& read, const json& value) {
      auto got = read(value);
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, "A|T");
    };
    expect_read(r.either, r.object_form);
    expect_read(r.either, r.array_form);
    expect_read(r.map, r.object_form);
    expect_read(r.seq, r.array_form);
    // The form-specific readers must refuse the other form.
    EXPECT_FALSE(r.map(r.array_form).ok());
    EXPECT_FALSE(r.seq(r.object_form).ok());
    // Scalars and null are neither form, whatever the record.
    for (const json& wrong : {json("A"), json(3), json(nullptr)}) {
      SCOPED_TRACE(wrong.dump());
      EXPECT_FALSE(r.either(wrong).ok());
    }
    // An empty array lacks every field: a refusal where one is required.
    if (r.name != "PubDataInner") {
      EXPECT_FALSE(r.either(json::array()).ok());
    }
  }
  // A publication without a song: np is optional, so its null or its absence reads as none.
  for (const json& none : {json{{"np", nullptr}}, json::object(), json::array()}) {
    SCOPED_TRACE(none.dump());
    auto empty = pub_data_inner_from_value(none);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_FALSE(empty->np.has_value());
  }
}

}  // namespace
}  // namespace lumirel
