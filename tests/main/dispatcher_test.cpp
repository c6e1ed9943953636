/*
 * Drives every command through the dispatcher the way the page would, using CommandCaller, and
 * compares the exact answer texts. Argument reading is checked for strict JSON, per-key type
 * rules, table order, and the rule that a refusal runs none of the body. The manual clock's slept
 * total shows whether a body's stop rule ran. Further tests cover failures from the settings
 * source, bodies that throw, and task threads that cannot start, each answered exactly once. Seek
 * requests, including the zero case, are stored and then carried out by a real decode thread on
 * the system clock.
 */
#include "main/dispatcher.h"

#include <gtest/gtest.h>

#include <cmath>
// GCC 12 reports its own regex compiler's state moves as maybe uninitialized (a false
// positive inside libstdc++, seen in optimised sanitizer builds).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <stdexcept>
#include <string>

#include "common/log.h"
#include "main/position_commands.h"
#include "metadata/now_playing_feed.h"
#include "platform/sound/virtual_sound_device.h"
#include "schumann/schumann_switch.h"
#include "support/audio_fixtures.h"
#include "support/command_caller.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::Answer;
using testing_support::CommandCaller;
using testing_support::eventually;
using testing_support::kUnanswered;
using testing_support::rejected;
using testing_support::resolved;
using testing_support::TempDir;

// The fixed part of every positionMs refusal. The upper bound is 2^64 − 1, the largest
// std::uint64_t.
constexpr const char* kU64Expected =
    "expected a whole number from 0 to 18446744073709551615 without fraction or exponent";

// The commands on a virtual device and a manual clock: the stop rule's pause and every
// playback wait pass at once, and the clock tells whether a stop rule ran.
class DispatcherTest : public ::testing::Test {
 protected:
  // Runs after each test, so no session outlives it into the next. Both stops answer "null" even
  // when nothing plays.
  void TearDown() override {
    // Every call of a test was awaited; these end what it left playing.
    EXPECT_EQ(commands.call("stop_local"), resolved("null"));
    EXPECT_EQ(commands.call("stop_stimmton"), resolved("null"));
  }

  // Writes a 440 Hz sine WAV, 2 s by default, and returns its path.
  std::string wav(const std::string& name, double seconds = 2.0) {
    auto path = dir.file(name);
    testing_support::write_wav(path, testing_support::make_sine(440.0, seconds));
    return path.string();
  }
  static std::string quoted(const std::string& text) { return "\"" + text + "\""; }
  // Locks the slot only long enough to read whether it holds a session.
  bool local_session_held() { return state().local_session->lock()->has_value(); }
  AppState& state() { return commands.state(); }

  TempDir dir;
  ManualClock clock;
  VirtualSoundDevice devices{clock};
  CommandEnvironment env{devices, clock, fixed_radio_settings({}), nullptr, nullptr};
  CommandCaller commands{env};
};

// Only an exact, byte-for-byte name reaches a command. Names that differ by case, a space, a
// trailing NUL, one letter or a non-ASCII byte are not known, and nothing runs for them.
TEST_F(DispatcherTest, NamesThatAreNotExactlyACommandAreLeftToTheShellAndRunNothing) {
  log::ScopedCapture capture;
  const std::string names[] = {
      "Play_Stream", "play_stream ", " play_stream", "play", "", "stop_loca", "stop_locaL",
      "get_tageston_cachedd", "fetch_ondemand_library_", "plugin:opener|open_url", std::string("stop_local\0", 11),
      "get_tagesto\xC3\xB1",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The args are valid for some commands, so it is the name alone that is being refused.
    CommandCaller::Invoked invoked = commands.invoke(name, R"({"path":"x"})");
    EXPECT_FALSE(invoked.known);
    // The dispatcher dropped the call: only the reply's own safety net answered it.
    EXPECT_EQ(invoked.box->answer(), rejected(std::string(kUnanswered)));
  }
  EXPECT_TRUE(capture.lines().empty());
  // The slept total stays zero, so none of the unknown names reached a stop rule.
  EXPECT_EQ(clock.total_slept(), Clock::duration::zero()) << "no stop rule ran";
}

TEST_F(DispatcherTest, PositionArgumentsAreWholeUnsignedNumbersWrittenWithoutFractionOrExponent) {
  struct Case {
    std::string args;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {R"({"positionMs":0})", ""},
      {R"({"positionMs":1500})", ""},
      {R"({"positionMs":18446744073709551615})", ""},
      {" {\n\t\"positionMs\" : 7 }\r\n", ""},
      {R"({"extra":[1,{"deep":[null,"\u00e9"]}],"positionMs":1,"more":-1.5e3})", ""},
      {R"({"positionMs":-1})", "found the number -1"},
      {R"({"positionMs":-0})", "found the number -0"},
      {R"({"positionMs":1500.0})", "found the number 1500.0"},
      {R"({"positionMs":1.5e3})", "found the number 1.5e3"},
      {R"({"positionMs":1E3})", "found the number 1E3"},
      {R"({"positionMs":1.5})", "found the number 1.5"},
      {R"({"positionMs":18446744073709551616})", "found the number 18446744073709551616"},
      {R"({"positionMs":null})", "found null"},
      {R"({"positionMs":"1500"})", "found a string"},
      {R"({"positionMs":true})", "found true"},
      {R"({"positionMs":{}})", "found an object"},
      {R"({"positionMs":[1500]})", "found an array"},
  };
  // Both seek commands share the reader. A refusal names the command, the key, the expected form,
  // and then what was found. A found number is spelled as it was written: 1.5e3 stays 1.5e3 and
  // 1500.0 is not shortened. 2^64 − 1 is accepted, and one more than that is refused.
  for (const char* command : {"seek_local", "seek_ondemand"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.args);
      Answer expected = c.refusal.empty() ? resolved("null")
                                          : rejected("Command " + std::string(command) +
                                                     ": invalid argument positionMs: " + kU64Expected + ", " +
                                                     c.refusal);
      EXPECT_EQ(commands.call(command, c.args), expected);
    }
    // Key names are exact, so position_ms does not count as positionMs and is reported as missing.
    EXPECT_EQ(commands.call(command, R"({"position_ms":5})"),
              rejected("Command " + std::string(command) + ": missing argument positionMs"));
  }
}

TEST_F(DispatcherTest, AnArgumentObjectThatCannotBeReadIsAnArgumentError) {
  const std::string prefix = "Command seek_local: invalid argument positionMs: ";
  struct Case {
    const char* name;
    std::string args;
    std::string reason_start;
  } cases[] = {
      {"cut short", R"({"positionMs":1)", "the arguments are not valid JSON: "},
      {"trailing text", R"({"positionMs":1} x)", "the arguments are not valid JSON: "},
      {"lone high surrogate", R"({"name":"\ud800","positionMs":1})", "the arguments are not valid JSON: "},
      {"lone low surrogate", R"({"name":"\udc00x","positionMs":1})", "the arguments are not valid JSON: "},
      {"invalid UTF-8", "{\"name\":\"\xff\",\"positionMs\":1}", "the arguments are not valid JSON: "},
      {"a float beyond any double", R"({"other":1e400,"positionMs":1})", "the arguments are not valid JSON: "},
      {"byte-order mark", "\xEF\xBB\xBF{\"positionMs\":1}", "the arguments are not valid JSON: "},
      {"single quotes", "{'positionMs':1}", "the arguments are not valid JSON: "},
      {"an array", "[1500]", "the arguments are not a JSON object"},
      {"a number", "1500", "the arguments are not a JSON object"},
      {"a declared key twice", R"({"positionMs":1,"positionMs":2})", "the argument positionMs is given twice"},
  };
  // Text that fails as a whole is still reported against positionMs, the declared argument, and
  // with the same prefix for every case. Only the start of the reason is fixed; the parser detail
  // after it may vary.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = commands.call("seek_local", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text.rfind(prefix + c.reason_start, 0), 0u) << a.text;
  }
  // An empty text is an object without keys; an unknown key given twice is only skipped.
  EXPECT_EQ(commands.call("seek_local", ""), rejected("Command seek_local: missing argument positionMs"));
  // A duplicate key is refused only when it is declared. An undeclared repeat such as x is passed
  // over.
  EXPECT_EQ(commands.call("seek_local", R"({"x":1,"x":2,"positionMs":3})"), resolved("null"));
  // Deep nesting under an unknown key is skipped without a recursion of its own.
  std::string deep = R"({"positionMs":3,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The unknown key holds 100000 nested arrays. They are skipped without a recursion of their own,
  // which is what lets the call answer at all.
  EXPECT_EQ(commands.call("seek_local", deep), resolved("null"));
}

TEST_F(DispatcherTest, ArgumentsAreReadInTableOrderAndARefusalRunsNothingOfTheBody) {
  const std::string missing = quoted(dir.file("missing.flac").string());
  struct Case {
    std::string args;
    std::string refusal;
  } cases[] = {
      {R"({"targetHz":"x","path":5})", "invalid argument path: expected a string, found the number 5"},
      {R"({"sourceHz":"x"})", "missing argument path"},
      {R"({"path":null})", "invalid argument path: expected a string, found null"},
      {R"({"path":)" + missing + R"(,"targetHz":[],"sourceHz":"x"})",
       "invalid argument sourceHz: expected a number or null, found a string"},
      {R"({"path":)" + missing + R"(,"sourceHz":null,"targetHz":{}})",
       "invalid argument targetHz: expected a number or null, found an object"},
      {R"({"path":)" + missing + R"(,"sourceHz":440,"targetHz":false})",
       "invalid argument targetHz: expected a number or null, found false"},
  };
  // Arguments are read in the table's order, path then sourceHz then targetHz, whatever order the
  // JSON uses. The first error in that order is the one reported: a bad path hides a bad targetHz,
  // and a missing path hides a bad sourceHz.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(commands.call("play_local_track", c.args), rejected("Command play_local_track: " + c.refusal));
  }
  // No refusal above reached the body, since its stop rule would have slept.
  EXPECT_EQ(clock.total_slept(), Clock::duration::zero()) << "a refused start runs no stop rule";

  // Accepted: number, null or a missing key for the two optional pitches. The body
  // runs (its stop rule, then the open that fails).
  for (const std::string& args : {R"({"path":)" + missing + "}", R"({"path":)" + missing +
                                                                      R"(,"sourceHz":null,"targetHz":null})",
                                  R"({"path":)" + missing + R"(,"sourceHz":440,"targetHz":432.5,"x":1})"}) {
    // These forms are accepted, so the body runs: first its stop rule, then an open of a file that
    // does not exist.
    SCOPED_TRACE(args);
    const Clock::duration before = clock.total_slept();
    Answer a = commands.call("play_local_track", args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text.rfind("Cannot open: ", 0), 0u) << a.text;
    // The body's stop rule pauses at least 300 ms before the open fails.
    EXPECT_GE(clock.total_slept() - before, Clock::duration(std::chrono::milliseconds(300)));
  }

  // Other commands refuse their arguments in the same "Command <name>: ..." form.
  EXPECT_EQ(commands.call("play_ondemand_track", R"({"targetHz":432})"),
            rejected("Command play_ondemand_track: missing argument url"));
  EXPECT_EQ(commands.call("play_ondemand_track", R"({"url":"https://x/a.flac","targetHz":"432"})"),
            rejected("Command play_ondemand_track: invalid argument targetHz: expected a number or null, found a "
                     "string"));
  EXPECT_EQ(commands.call("scan_local_directory", R"({"path":["/"]})"),
            rejected("Command scan_local_directory: invalid argument path: expected a string, found an array"));
  EXPECT_EQ(commands.call("analyze_local_track", "{}"), rejected("Command analyze_local_track: missing argument path"));
}

TEST_F(DispatcherTest, TheToneTakesOnlyJsonNumbersAndItsBodyOnlyConcertPitches) {
  log::ScopedCapture capture;
  struct Case {
    const char* hz;
    const char* line;
  } accepted[] = {
      {"440", "[Stimmton] A4 = 440.00 Hz"},   {"428.7", "[Stimmton] A4 = 428.70 Hz"},
      {"4.4E2", "[Stimmton] A4 = 440.00 Hz"}, {"220", "[Stimmton] A4 = 220.00 Hz"},
      {"880.0", "[Stimmton] A4 = 880.00 Hz"},
  };
  // Any JSON number form is taken, including an exponent: 4.4E2 becomes 440. The log line prints
  // the pitch with two decimals.
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.hz);
    EXPECT_EQ(commands.call("start_stimmton", std::string(R"({"hz":)") + c.hz + "}"), resolved("null"));
    EXPECT_TRUE(capture.contains(c.line));
  }
  // Numbers, but no concert pitch: the body refuses them.
  for (const char* hz : {"-440", "-0", "0", "1e308"}) {
    SCOPED_TRACE(hz);
    EXPECT_EQ(commands.call("start_stimmton", std::string(R"({"hz":)") + hz + "}"),
              rejected("Invalid Stimmton pitch"));
  }
  EXPECT_EQ(commands.call("start_stimmton", R"({"hz":440})"), resolved("null"));
  ASSERT_TRUE(state().stimmton_session->lock()->has_value());
  // Later lines are counted from this point, so that only what the refused calls below printed is
  // checked.
  const std::size_t stops = capture.out_lines().size();
  // Null, a string, a wrongly cased key and an array are argument refusals, so the body never runs
  // and the tone keeps sounding.
  for (const char* args : {R"({"hz":null})", R"({"hz":"440"})", R"({"Hz":440})", R"({"hz":[440]})"}) {
    SCOPED_TRACE(args);
    Answer a = commands.call("start_stimmton", args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text.rfind("Command start_stimmton: ", 0), 0u) << a.text;
  }
  EXPECT_TRUE(state().stimmton_session->lock()->has_value()) << "the tone sounds on";
  std::vector<std::string> lines = capture.out_lines();
  EXPECT_EQ(std::count(lines.begin() + stops, lines.end(), "[Stimmton] Stopped"), 0) << "nothing was stopped";
  EXPECT_EQ(std::count_if(lines.begin() + stops, lines.end(), [](const std::string& l) { return l.starts_with("[Stimmton] A4"); }), 0)
      << "nothing was started";
}

TEST_F(DispatcherTest, ARefusedStartStopsNothingWhileAStartThatFailsInItsBodyHasStoppedWhatPlayed) {
  std::string tone = wav("tone.wav");
  ASSERT_EQ(commands.call("play_local_track", R"({"path":)" + quoted(tone) + "}"), resolved("null"));
  log::ScopedCapture capture;
  // These argument refusals come before the body, so the playing track is left alone.
  EXPECT_FALSE(commands.call("play_local_track", R"({"path":5})").ok);
  EXPECT_FALSE(commands.call("play_ondemand_track", "{}").ok);
  EXPECT_FALSE(commands.call("start_stimmton", R"({"hz":null})").ok);
  EXPECT_TRUE(local_session_held());
  EXPECT_FALSE(capture.contains("[Local] Session stopped"));

  // The lossy check is in the body, after the stop rule, so this refusal has already ended the
  // track.
  EXPECT_EQ(commands.call("play_local_track", R"({"path":)" + quoted(dir.file("Song.MP3").string()) + "}"),
            rejected("Lossy format (mp3) not supported — please re-rip as FLAC or WAV"));
  EXPECT_FALSE(local_session_held());
  EXPECT_TRUE(capture.contains("[Local] Session stopped"));
  EXPECT_EQ(commands.call("get_local_position"), resolved("null"));
}

TEST_F(DispatcherTest, EveryCommandAnswersItsOwnBytes) {
  log::ScopedCapture capture;
  // The synchronous commands.
  const std::string today = R"({"hz":443.6323,"cents_from_base":59.2751,"date":"2026-01-01"})";
  // The tone-of-day answer comes from the fixture clock's date. The cached variant gives the same
  // bytes and ignores its arguments.
  EXPECT_EQ(commands.call("get_tageston"), resolved(today));
  EXPECT_EQ(commands.call("get_tageston_cached", R"({"ignored":true})"), resolved(today));
  EXPECT_EQ(commands.call("get_now_playing"), resolved("null"));
  {
    // NOW_PLAYING is a global shared between threads, so it is written under its mutex. The answer
    // escapes the quotes and keeps the non-ASCII text as it is.
    std::lock_guard lock(NOW_PLAYING.mutex);
    NOW_PLAYING.song = SongData{"Aurora \"A\"", "Lichtung — Ü"};
  }
  EXPECT_EQ(commands.call("get_now_playing"), resolved(R"({"artist":"Aurora \"A\"","title":"Lichtung — Ü"})"));
  // The Schumann value is 0 before anything is stored, printed as given once stored, and null for
  // NaN, since JSON has no NaN.
  EXPECT_EQ(commands.call("get_schumann_hz"), resolved("0"));
  store_schumann_hz(7.8312);
  EXPECT_EQ(commands.call("get_schumann_hz"), resolved("7.8312"));
  store_schumann_hz(std::nan(""));
  EXPECT_EQ(commands.call("get_schumann_hz"), resolved("null"));
  // The value is reset to 0 before toggling. The ON line still prints 7.83 Hz, so the line does
  // not echo the stored value.
  store_schumann_hz(0.0);
  EXPECT_EQ(commands.call("toggle_schumann"), resolved("true"));
  EXPECT_EQ(commands.call("toggle_schumann"), resolved("false"));
  EXPECT_EQ(capture.out_lines(), (std::vector<std::string>{"[Schumann] ON — 7.83 Hz", "[Schumann] OFF"}));

  // The stops, positions and seeks with nothing playing.
  for (const char* command : {"stop_stream", "stop_ondemand", "stop_local", "stop_stimmton", "get_local_position",
                              "get_ondemand_position"}) {
    SCOPED_TRACE(command);
    // Commands that take no arguments ignore them entirely, even text that is not JSON.
    EXPECT_EQ(commands.call(command, "not even JSON"), resolved("null")) << "commands without arguments ignore them";
  }

  // A local track, its position, the folder and the analysis.
  std::string tone = wav("tone.wav", 4.0);
  EXPECT_EQ(commands.call("play_local_track", R"({"path":)" + quoted(tone) + R"(,"sourceHz":440,"targetHz":432})"),
            resolved("null"));
  std::string position;
  EXPECT_TRUE(eventually([&] {
    position = commands.call("get_local_position").text;
    return position.find("\"duration_ms\":4000,") != std::string::npos;
  })) << position;
  // playing may be either value, since the device may be between buffers when polled.
  EXPECT_TRUE(std::regex_match(position,
                               std::regex(R"re(\{"position_ms":\d+,"duration_ms":4000,"playing":(true|false)\})re")))
      << position;
  // The exact scan answer for one lossless WAV without a kammerton.
  EXPECT_EQ(commands.call("scan_local_directory", R"({"path":)" + quoted(dir.path().string()) + "}"),
            resolved(R"([{"path":)" + quoted(tone) +
                     R"(,"filename":"tone","extension":"wav","is_lossless":true,"is_lossy_warning":false,)"
                     R"("kammerton":null}])"));
  EXPECT_EQ(commands.call("scan_local_directory", R"({"path":)" + quoted(dir.file("nope").string()) + "}"),
            rejected("Directory not found"));
  Answer analysis = commands.call("analyze_local_track", R"({"path":)" + quoted(tone) + "}");
  // The tone is 440 Hz, but only a kammerton between 430 and 449 and the shape of the answer are
  // checked.
  EXPECT_TRUE(std::regex_match(analysis.text,
                               std::regex(R"re(\{"kammerton_hz":4[34]\d(\.\d+)?,"offset_cents":[-0-9.e]+,)re"
                                          R"re("confidence":[0-9.e-]+,"n_pitches":\d+,"nearest_tuning":"[^"]+"\})re")))
      << analysis;
  EXPECT_EQ(commands.call("start_stimmton", R"({"hz":440})"), resolved("null"));
  // Starting the tone runs the stop rule, which ends the local track.
  EXPECT_EQ(commands.call("get_local_position"), resolved("null")) << "the tone's stop rule ended the track";
}

TEST_F(DispatcherTest, TheToneOfTheDayFollowsTheClocksUtcDate) {
  // A clock at Unix time 0.
  ManualClock outside_the_table(0);  // 1970-01-01
  CommandEnvironment env1970{devices, outside_the_table, fixed_radio_settings({}), nullptr, nullptr};
  CommandCaller old_commands(env1970);
  // At this clock both tone-of-day commands give the same answer, with 0 cents from base.
  const Answer expected = resolved(R"({"hz":428.7,"cents_from_base":0,"date":"1970-01-01"})");
  EXPECT_EQ(old_commands.call("get_tageston"), expected);
  EXPECT_EQ(old_commands.call("get_tageston_cached"), expected);
}

TEST_F(DispatcherTest, NetworkCommandsFailWithTheSettingsSourcesTextAndOnlyThey) {
  // The source fails with a message holding a byte that is not UTF-8. The answer carries the same
  // text with that byte replaced by U+FFFD.
  env.radio = [] { return Result<RadioSettings>(fail("Cannot read /home/u/.config/radio.conf\xff: missing")); };
  const Answer refused = rejected("Cannot read /home/u/.config/radio.conf\xEF\xBF\xBD: missing");
  EXPECT_EQ(commands.call("fetch_ondemand_library"), refused);
  EXPECT_EQ(commands.call("play_stream"), refused);
  EXPECT_EQ(commands.call("play_ondemand_track", R"({"url":"https://radio.example/a.flac"})"), refused);
  // stop_stream and the tone do not read the settings, so they still work when the source fails.
  EXPECT_EQ(commands.call("stop_stream"), resolved("null"));
  EXPECT_EQ(commands.call("start_stimmton", R"({"hz":432})"), resolved("null")) << "the rest works";
}

TEST_F(DispatcherTest, ABodyThatThrowsAnswersOnceWithAFailureText) {
  struct Case {
    const char* name;
    std::function<Result<RadioSettings>()> source;
    std::string text;
  } cases[] = {
      {"a standard exception", []() -> Result<RadioSettings> { throw std::runtime_error("settings exploded"); },
       "Command fetch_ondemand_library failed: settings exploded"},
      {"anything else", []() -> Result<RadioSettings> { throw 42; },
       "Command fetch_ondemand_library failed: unknown failure"},
  };
  // Whatever the body throws is answered once as "Command <name> failed: ". A std::exception adds
  // its what() text; anything else adds "unknown failure".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.radio = c.source;
    CommandCaller::Invoked invoked = commands.invoke("fetch_ondemand_library");
    ASSERT_TRUE(invoked.known);
    EXPECT_EQ(invoked.box->wait(), rejected(c.text));
    EXPECT_EQ(invoked.box->answers(), 1);
  }

  // A synchronous command that throws on the UI thread answers too, and nothing escapes
  // into the shell's callback.
  struct ThrowingClock : ManualClock {
    // Throws from the clock, so the tone-of-day command fails on the calling thread rather than in
    // a task.
    std::int64_t unix_seconds() const override { throw std::runtime_error("no time"); }
  } broken;
  CommandEnvironment broken_env{devices, broken, fixed_radio_settings({}), nullptr, nullptr};
  CommandCaller broken_commands(broken_env);
  EXPECT_EQ(broken_commands.call("get_tageston"), rejected("Command get_tageston failed: no time"));
}

TEST_F(DispatcherTest, ATaskWhoseThreadCannotStartIsAnsweredAndRunsNothing) {
  log::ScopedCapture capture;
  int spawns = 0;
  // A spawner that fails and returns an error. The call is answered at once with "could not start"
  // and its body never runs.
  env.spawn_task = [&](std::string, std::function<void()>) -> Result<ThreadHandle> {
    ++spawns;
    return fail("Resource temporarily unavailable");
  };
  CommandCaller::Invoked invoked = commands.invoke("play_local_track", R"({"path":"/x.flac"})");
  EXPECT_TRUE(invoked.known);
  // Answered inside handle_invoke, before it returned.
  EXPECT_EQ(invoked.box->answer(),
            rejected("Command play_local_track could not start: Resource temporarily unavailable"));
  EXPECT_EQ(invoked.box->answers(), 1);

  // A spawner that throws instead. This is answered with the general "failed" prefix, and no body
  // runs in this case either.
  env.spawn_task = [&](std::string, std::function<void()>) -> Result<ThreadHandle> {
    ++spawns;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  invoked = commands.invoke("stop_local");
  EXPECT_FALSE(invoked.box->answer().value_or(resolved("")).ok);
  EXPECT_EQ(invoked.box->answer()->text.rfind("Command stop_local failed: ", 0), 0u);
  EXPECT_EQ(spawns, 2);
  // Neither body ran, since no stop rule slept and nothing printed.
  EXPECT_EQ(clock.total_slept(), Clock::duration::zero());
  EXPECT_TRUE(capture.lines().empty());

  // The synchronous commands need no thread.
  EXPECT_EQ(commands.invoke("toggle_schumann").box->answer(), resolved("true"));
  EXPECT_EQ(commands.invoke("toggle_schumann").box->answer(), resolved("false"));
  // Restores the real spawner so TearDown's stops can run.
  env.spawn_task = spawn_thread;
}

TEST_F(DispatcherTest, ASeekToZeroIsStoredAsASeekToTheStart) {
  // A session that has a control but no decode thread, so a stored seek request stays in place for
  // the test to read.
  LocalSession held;
  held.control = std::make_shared<PlaybackControl>();
  std::shared_ptr<PlaybackControl> control = held.control;
  *state().local_session->lock() = std::move(held);
  struct Case {
    const char* args;
    std::uint64_t stored;
  } cases[] = {{R"({"positionMs":1500})", 1500}, {R"({"positionMs":0})", kSeekToStartMs}, {R"({"positionMs":1})", 1}};
  // 0 is stored as kSeekToStartMs, because a seek_ms of 0 means no pending request. That is how
  // the command-layer test reads 0, as a request already taken.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(commands.call("seek_local", c.args), resolved("null"));
    EXPECT_EQ(control->seek_ms.load(), c.stored);
    // take_seek_request hands back a non-zero request for each case, including the seek to 0.
    EXPECT_NE(control->take_seek_request(), 0u) << "a request the decode thread carries out";
  }
}

// The real decode thread, on the real clock: a seek far in, then one to 0, comes back
// to the start.
TEST(DispatcherSeek, ASeekToZeroReturnsAPlayingTrackToItsStart) {
  TempDir dir;
  auto path = dir.file("long.wav");
  testing_support::write_wav(path, testing_support::make_sine(440.0, 30.0));
  VirtualSoundDevice devices(system_clock());
  CommandEnvironment env{devices, system_clock(), fixed_radio_settings({}), nullptr, nullptr};
  CommandCaller commands(env);
  ASSERT_EQ(commands.call("play_local_track", R"({"path":")" + path.string() + R"("})"), resolved("null"));
  // Reads the number after the first colon, which is position_ms since that is the first key of
  // the answer.
  auto position = [&] {
    std::string p = commands.call("get_local_position").text;
    return std::stoull(p.substr(p.find(':') + 1));
  };
  EXPECT_EQ(commands.call("seek_local", R"({"positionMs":20000})"), resolved("null"));
  // The track is 30 s long, so a seek to 20 s lands inside it.
  EXPECT_TRUE(eventually([&] { return position() >= 20000; }));
  EXPECT_EQ(commands.call("seek_local", R"({"positionMs":0})"), resolved("null"));
  // A position below 15000 can only be reached by going back, since the track was already past
  // 20000.
  EXPECT_TRUE(eventually([&] { return position() < 15000; }));
  EXPECT_EQ(commands.call("stop_local"), resolved("null"));
}

}  // namespace
}  // namespace lumirel
