/*
 * Builds, at compile time, the table of the twenty page commands and the adapters each entry
 * points at. A task entry's function reads its declared keys through Arguments, which parses the
 * call's JSON once and prefixes each failure with the command and the key. It then fetches the
 * registered state and calls the body. Play and stop entries also carry an arrive function, which
 * the dispatcher runs as the call arrives to enter the start gate; turn_of lets the body use that
 * turn or enter one itself. find_command scans the table in order.
 */
#include "main/command_table.h"

#include <array>
#include <cstdint>
#include <optional>

#include "main/command_arguments.h"
#include "main/local_commands.h"
#include "main/ondemand_commands.h"
#include "main/position_commands.h"
#include "main/stimmton_commands.h"
#include "main/stop_rule.h"
#include "main/stream_commands.h"
#include "main/tone_commands.h"
#include "ondemand/catalogue.h"
#include "platform/memory/freed_memory.h"

namespace lumirel {

namespace {

// The declared arguments of one call, read from its text once; each read names the
// command and the key in its failure.
class Arguments {
 public:
  // The JSON is read once here, even when that read fails; the failure is kept and reported by
  // whichever getter runs first, under that getter's key.
  Arguments(const TaskCall& call, std::span<const std::string_view> keys)
      : command_(call.command), read_(CommandArguments::read(call.args_json, keys)) {}

  Result<std::string> text(std::string_view key) const {
    return checked(key, [&](const CommandArguments& a) { return a.text(key); });
  }
  Result<std::uint64_t> u64(std::string_view key) const {
    return checked(key, [&](const CommandArguments& a) { return a.u64(key); });
  }
  Result<double> number(std::string_view key) const {
    return checked(key, [&](const CommandArguments& a) { return a.number(key); });
  }
  Result<std::optional<double>> optional_number(std::string_view key) const {
    return checked(key, [&](const CommandArguments& a) { return a.optional_number(key); });
  }

 private:
  // The return type follows the getter, so one helper serves all four; a failure from the parse or
  // from the getter goes through refused.
  template <class Read>
  auto checked(std::string_view key, Read read) const -> decltype(read(std::declval<const CommandArguments&>())) {
    // A parse failure, such as malformed text or a kept key given twice, is reported as an invalid
    // value of the key asked for, since read_ carries no key of its own.
    if (!read_.ok()) return refused(key, read_.error());
    auto value = read(read_.value());
    if (!value.ok()) return refused(key, value.error());
    return value;
  }
  Failure refused(std::string_view key, const std::string& reason) const {
    std::string text = "Command " + std::string(command_);
    // Only the exact reason "missing" takes the short form: seek_local without positionMs gives
    // "Command seek_local: missing argument positionMs", while a string there gives "Command
    // seek_local: invalid argument positionMs: expected …".
    if (reason == kArgumentMissing) return fail(text + ": missing argument " + std::string(key));
    return fail(text + ": invalid argument " + std::string(key) + ": " + reason);
  }

  std::string_view command_;
  Result<CommandArguments> read_;
};

Result<AppState*> app_state(const TaskCall& call) {
  // call.state is null when the shell registered no state; only the commands that call app_state
  // fail with this text.
  if (!call.state) return fail("Command " + std::string(call.command) + ": no application state is registered");
  return call.state;
}

// Commands with neither arguments nor anything else to read: the body on the state.
template <std::string (*Body)(AppState&, CommandEnvironment&)>
Result<std::string> on_state(const TaskCall& call) {
  Result<AppState*> state = app_state(call);
  if (!state.ok()) return fail(std::move(state).error());
  return Body(**state, call.env);
}

// The turn the call took as it arrived, else one entered now.
template <bool Start, PlaybackSource Source>
StartGate::Turn turn_of(const TaskCall& call, AppState& state) {
  // call.turn may be null, or point at an empty optional when arrive gave nothing or threw; in
  // both cases the body enters the gate itself, now, on its task thread.
  if (call.turn && *call.turn) {
    StartGate::Turn turn = std::move(**call.turn);
    call.turn->reset();
    return turn;
  }
  return Start ? state.starts->enter_start(Source) : state.starts->enter_stop(Source);
}

bool no_arguments(const TaskCall&) { return true; }

// Whether the call's declared arguments can be read.
template <auto Read>
bool readable(const TaskCall& call) {
  // Reads the arguments a second time only to learn whether they parse, so arrive enters the gate
  // only for calls that get past their argument reading.
  return Read(call).ok();
}

template <bool Start, PlaybackSource Source, bool (*Readable)(const TaskCall&) = no_arguments>
std::optional<StartGate::Turn> arrive(const TaskCall& call) {
  // With no state or unreadable arguments, no place at the gate is taken, so a refused call stops
  // nothing.
  if (!call.state || !Readable(call)) return std::nullopt;
  return Start ? call.state->starts->enter_start(Source) : call.state->starts->enter_stop(Source);
}

template <PlaybackSource Source, std::string (*Stop)(AppState&, CommandEnvironment&, StartGate::Turn)>
Result<std::string> run_stop(const TaskCall& call) {
  Result<AppState*> state = app_state(call);
  if (!state.ok()) return fail(std::move(state).error());
  // turn_of runs before Stop is called, handing it the arrival turn or a fresh stop turn entered
  // now.
  std::string answer = Stop(**state, call.env, turn_of<false, Source>(call, **state));
  // The playback's threads have freed its decoder, converter and buffers: the window
  // goes on idle, so their arenas' pages go back now.
  return_freed_memory();
  return answer;
}

std::string stop_stimmton_body(AppState& state, CommandEnvironment&, StartGate::Turn turn) {
  // Adapts stop_stimmton, which needs no environment, to the signature run_stop expects.
  return stop_stimmton(state, std::move(turn));
}
std::string get_local_position_body(AppState& state, CommandEnvironment&) { return get_local_position(state); }
std::string get_ondemand_position_body(AppState& state, CommandEnvironment&) {
  return get_ondemand_position(state);
}

Result<std::string> run_play_stream(const TaskCall& call) {
  Result<AppState*> state = app_state(call);
  if (!state.ok()) return fail(std::move(state).error());
  return play_stream(**state, call.env, turn_of<true, PlaybackSource::stream>(call, **state));
}

Result<std::string> run_fetch_ondemand_library(const TaskCall& call) {
  // Needs no application state, only the radio settings; a missing or failing settings source
  // fails before any request is made.
  Result<RadioSettings> radio = radio_settings(call.env);
  if (!radio.ok()) return fail(std::move(radio).error());
  return fetch_ondemand_library(*radio);
}

// Keys are read in table order, url then targetHz, and the first failure ends it; an absent or
// null targetHz leaves target_hz empty.
Result<PlayOnDemandTrackArgs> ondemand_track_args(const TaskCall& call) {
  static constexpr std::array<std::string_view, 2> kKeys{"url", "targetHz"};
  Arguments in(call, kKeys);
  PlayOnDemandTrackArgs args;
  Result<std::string> url = in.text("url");
  if (!url.ok()) return fail(std::move(url).error());
  args.url = std::move(url).value();
  Result<std::optional<double>> target = in.optional_number("targetHz");
  if (!target.ok()) return fail(std::move(target).error());
  args.target_hz = *target;
  return args;
}

Result<std::string> run_play_ondemand_track(const TaskCall& call) {
  // Arguments are read before the state is fetched, so a bad argument is reported even when no
  // state is registered.
  Result<PlayOnDemandTrackArgs> args = ondemand_track_args(call);
  if (!args.ok()) return fail(std::move(args).error());
  Result<AppState*> state = app_state(call);
  if (!state.ok()) return fail(std::move(state).error());
  return play_ondemand_track(**state, call.env, *args, turn_of<true, PlaybackSource::ondemand>(call, **state));
}

template <std::string (*Seek)(AppState&, std::uint64_t)>
Result<std::string> run_seek(const TaskCall& call) {
  static constexpr std::array<std::string_view, 1> kKeys{"positionMs"};
  // positionMs must be a plain unsigned integer: 1500 reads, but 1500.0, 1.5e3 or -1 fail as
  // mistyped.
  Result<std::uint64_t> position = Arguments(call, kKeys).u64("positionMs");
  if (!position.ok()) return fail(std::move(position).error());
  Result<AppState*> state = app_state(call);
  if (!state.ok()) return fail(std::move(state).error());
  return Seek(**state, *position);
}

template <Result<std::string> (*Body)(const std::string&)>
Result<std::string> run_on_path(const TaskCall& call) {
  static constexpr std::array<std::string_view, 1> kKeys{"path"};
  Result<std::string> path = Arguments(call, kKeys).text("path");
  if (!path.ok()) return fail(std::move(path).error());
  // No state and no turn are needed: the path body runs on its own.
  return Body(*path);
}

Result<PlayLocalTrackArgs> local_track_args(const TaskCall& call) {
  // Three keys, read in this order; sourceHz and targetHz may each be absent or null.
  static constexpr std::array<std::string_view, 3> kKeys{"path", "sourceHz", "targetHz"};
  Arguments in(call, kKeys);
  PlayLocalTrackArgs args;
  Result<std::string> path = in.text("path");
  if (!path.ok()) return fail(std::move(path).error());
  args.path = std::move(path).value();
  Result<std::optional<double>> source = in.optional_number("sourceHz");
  if (!source.ok()) return fail(std::move(source).error());
  args.source_hz = *source;
  Result<std::optional<double>> target = in.optional_number("targetHz");
  if (!target.ok()) return fail(std::move(target).error());
  args.target_hz = *target;
  return args;
}

Result<std::string> run_play_local_track(const TaskCall& call) {
  Result<PlayLocalTrackArgs> args = local_track_args(call);
  if (!args.ok()) return fail(std::move(args).error());
  Result<AppState*> state = app_state(call);
  if (!state.ok()) return fail(std::move(state).error());
  return play_local_track(**state, call.env, *args, turn_of<true, PlaybackSource::local>(call, **state));
}

Result<double> stimmton_hz(const TaskCall& call) {
  static constexpr std::array<std::string_view, 1> kKeys{"hz"};
  // Any JSON number is accepted, 440, 440.0 or 4.4e2 alike; a missing hz fails.
  return Arguments(call, kKeys).number("hz");
}

Result<std::string> run_start_stimmton(const TaskCall& call) {
  Result<double> hz = stimmton_hz(call);
  if (!hz.ok()) return fail(std::move(hz).error());
  Result<AppState*> state = app_state(call);
  if (!state.ok()) return fail(std::move(state).error());
  return start_stimmton(**state, call.env, *hz, turn_of<true, PlaybackSource::stimmton>(call, **state));
}

constexpr CommandEntry now(std::string_view name, std::string (*run)(CommandEnvironment&)) {
  return CommandEntry{name, true, run, nullptr, nullptr};
}
constexpr CommandEntry task(std::string_view name, Result<std::string> (*run)(const TaskCall&)) {
  return CommandEntry{name, false, nullptr, run, nullptr};
}
// A play or stop command: it also enters the start gate as the call arrives.
constexpr CommandEntry gated(std::string_view name, Result<std::string> (*run)(const TaskCall&),
                             std::optional<StartGate::Turn> (*arrive)(const TaskCall&)) {
  return CommandEntry{name, false, nullptr, run, arrive};
}

constexpr PlaybackSource kStream = PlaybackSource::stream;
constexpr PlaybackSource kOnDemand = PlaybackSource::ondemand;
constexpr PlaybackSource kLocal = PlaybackSource::local;
constexpr PlaybackSource kStimmton = PlaybackSource::stimmton;

// The entry order is also the order find_command searches; the names must stay distinct and the
// synchronous count five, or table_is_sound stops the build.
constexpr std::array kCommands{
    gated("play_stream", run_play_stream, arrive<true, kStream>),
    gated("stop_stream", run_stop<kStream, stop_stream>, arrive<false, kStream>),
    now("get_now_playing", [](CommandEnvironment&) { return get_now_playing(); }),
    task("fetch_ondemand_library", run_fetch_ondemand_library),
    gated("play_ondemand_track", run_play_ondemand_track, arrive<true, kOnDemand, readable<ondemand_track_args>>),
    gated("stop_ondemand", run_stop<kOnDemand, stop_ondemand>, arrive<false, kOnDemand>),
    task("get_ondemand_position", on_state<get_ondemand_position_body>),
    task("seek_ondemand", run_seek<seek_ondemand>),
    task("scan_local_directory", run_on_path<scan_local_directory>),
    task("analyze_local_track", run_on_path<analyze_local_track>),
    gated("play_local_track", run_play_local_track, arrive<true, kLocal, readable<local_track_args>>),
    gated("stop_local", run_stop<kLocal, stop_local>, arrive<false, kLocal>),
    task("get_local_position", on_state<get_local_position_body>),
    task("seek_local", run_seek<seek_local>),
    now("toggle_schumann", [](CommandEnvironment&) { return toggle_schumann(); }),
    now("get_schumann_hz", [](CommandEnvironment&) { return get_schumann_hz(); }),
    gated("start_stimmton", run_start_stimmton, arrive<true, kStimmton, readable<stimmton_hz>>),
    gated("stop_stimmton", run_stop<kStimmton, stop_stimmton_body>, arrive<false, kStimmton>),
    now("get_tageston", [](CommandEnvironment& env) { return get_tageston(env.clock); }),
    now("get_tageston_cached", [](CommandEnvironment& env) { return get_tageston_cached(env.clock); }),
};

// The twenty commands, each name once, five of them answered on the UI thread.
constexpr bool table_is_sound() {
  // Compares every pair once, with i below j, so a name given twice is caught wherever its two
  // entries stand.
  std::size_t synchronous = 0;
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const CommandEntry& c = kCommands[i];
    if (c.synchronous) ++synchronous;
    for (std::size_t j = i + 1; j < kCommands.size(); ++j) {
      if (kCommands[j].name == c.name) return false;
    }
  }
  // Adding or removing a command, or moving one between now and task, needs this count changed
  // with it.
  return kCommands.size() == 20 && synchronous == 5;
}
static_assert(table_is_sound(), "twenty distinct command names, five of them synchronous");

}  // namespace

std::span<const CommandEntry> command_table() noexcept { return kCommands; }

// A plain scan: twenty comparisons, most of them ended by the first byte or the length.
const CommandEntry* find_command(std::string_view name) noexcept {
  // Returns the first match in table order; string_view equality checks the length before the
  // bytes, so a name of another length is ruled out at once.
  for (const CommandEntry& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace lumirel
