#!/usr/bin/env bash
# The tests' own PulseAudio server, in a folder of its own (runtime files, state, socket,
# log), with one null sink "lumirel_null" as its default, so that the ALSA and window
# tests play somewhere they can record from. A developer's own sound server, its default
# sink and ~/.asoundrc are never touched: the tests reach this server only through their
# environment (PULSE_SERVER and ALSA_CONFIG_PATH, set by CMake for every test; see
# `environment` below), and ctest starts it before the first test that needs it and stops
# it after the last.
#
#   sound-server.sh start DIR    start it (or find it running) in DIR
#   sound-server.sh stop DIR     stop it
#   sound-server.sh env DIR      print the tests' environment for it, one NAME=VALUE a line
#
# Where no server can start, the tests that need one skip themselves; where the run asks
# for every sound test (LUMIREL_REQUIRE_SOUND_SERVER=1, as scripts/test.sh does), `start`
# fails instead, and so do those tests. `start` refuses a folder that is, or holds, a
# symbolic link where it writes; `stop` ends only the server it started there (the pid
# file's process must be pulseaudio serving this folder's socket).
set -u

usage() {
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
}
(($# == 2)) || usage
action=$1
dir=$2
[[ "$dir" == /* ]] || dir="$PWD/$dir"
# "link/" would name the link's target.
while [[ "$dir" == */ && "$dir" != / ]]; do dir=${dir%/}; done
socket="$dir/native"
sink=lumirel_null
# The server's protocol module: in its command line, how `stop` knows it.
socket_module="module-native-protocol-unix socket=$socket auth-anonymous=1"

environment() {
  echo "PULSE_SERVER=unix:$socket"
  # The client's cookie lives here too: a client that finds none creates one.
  echo "PULSE_COOKIE=$dir/cookie"
  # ALSA's "default" leads to this server whatever the system's or the user's ALSA
  # configuration names (a PipeWire desktop's, say): the file comes after the system's.
  echo "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$dir/asound.conf"
}

have() { command -v "$1" >/dev/null 2>&1; }
answers() { PULSE_SERVER="unix:$socket" PULSE_COOKIE="$dir/cookie" timeout 10 pactl info >/dev/null 2>&1; }
# The pid file's process, where it is the server started here: pulseaudio with this
# folder's socket in its command line. A stale pid file may name any other process.
server_pid() {
  local pid args
  pid=$(cat "$dir/runtime/pid" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  args=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  if [[ "$(basename -- "$(head -n 1 <<<"$args")")" != pulseaudio ]] || ! grep -qxF -- "$socket_module" <<<"$args"; then
    echo "sound-server: pid $pid (from $dir/runtime/pid) is not the server started here; left alone" >&2
    return 1
  fi
  echo "$pid"
}
# Not started: fine for a developer's run (the tests skip), a failure where required.
not_started() {
  echo "sound-server: $1"
  if [[ "${LUMIREL_REQUIRE_SOUND_SERVER:-}" == 1 ]]; then
    echo "sound-server: LUMIREL_REQUIRE_SOUND_SERVER=1: the sound tests may not skip" >&2
    exit 1
  fi
  exit 0
}

case "$action" in
  env)
    environment
    ;;
  start)
    # chmod, the files written and the socket removed below would act on a link's target.
    for path in "$dir" "$dir/runtime" "$dir/state" "$dir/home" "$dir/asound.conf" "$dir/log"; do
      if [[ -L "$path" ]]; then
        echo "sound-server: $path is a symbolic link; refused" >&2
        exit 1
      fi
    done
    if ! have pulseaudio || ! have pactl; then
      not_started "pulseaudio or pactl missing; not started"
    fi
    # A Unix socket's path holds at most 107 bytes.
    if ((${#socket} > 107)); then
      not_started "the socket path $socket is too long for a Unix socket; not started"
    fi
    mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
    chmod 700 "$dir" "$dir/runtime"
    cat >"$dir/asound.conf" <<'CONF'
# The tests' ALSA default: PulseAudio, at the server PULSE_SERVER names.
pcm.!default { type pulse }
ctl.!default { type pulse }
CONF
    if answers; then
      echo "sound-server: running at $socket"
      exit 0
    fi
    rm -f "$socket"
    # -n: none of the default modules (no card detection, no desktop integration); its
    # own HOME, runtime and state folders and no session bus, so that nothing of the
    # user's session sees or is changed by it.
    env -u DBUS_SESSION_BUS_ADDRESS -u PULSE_SERVER -u PULSE_SINK \
      HOME="$dir/home" XDG_CONFIG_HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
      PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" \
      pulseaudio -n --daemonize=yes --use-pid-file=yes --exit-idle-time=-1 --disallow-exit=yes \
      --realtime=no --high-priority=no --log-target="file:$dir/log" \
      -L "$socket_module" \
      -L "module-null-sink sink_name=$sink sink_properties=device.description=Lumirel-Null" \
      -L "module-always-sink" >/dev/null 2>&1 || true
    for _ in $(seq 1 100); do
      answers && break
      sleep 0.1
    done
    if ! answers; then
      not_started "the server did not answer (see $dir/log); the tests that need it skip"
    fi
    PULSE_SERVER="unix:$socket" PULSE_COOKIE="$dir/cookie" pactl set-default-sink "$sink" >/dev/null 2>&1 || true
    echo "sound-server: running at $socket, default sink $sink"
    ;;
  stop)
    pid=$(server_pid) || exit 0
    kill -TERM "$pid" 2>/dev/null || exit 0
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null && [[ "$(server_pid 2>/dev/null)" == "$pid" ]]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$socket"
    echo "sound-server: stopped"
    ;;
  *)
    usage
    ;;
esac
exit 0
