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
# Never fails a run: where no server can start, the tests that need one skip themselves.
set -u

usage() {
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
}
(($# == 2)) || usage
action=$1
dir=$2
[[ "$dir" == /* ]] || dir="$PWD/$dir"
socket="$dir/native"
sink=lumirel_null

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
server_pid() {
  local pid
  pid=$(cat "$dir/runtime/pid" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

case "$action" in
  env)
    environment
    ;;
  start)
    if ! have pulseaudio || ! have pactl; then
      echo "sound-server: pulseaudio or pactl missing; not started"
      exit 0
    fi
    # A Unix socket's path holds at most 107 bytes.
    if ((${#socket} > 107)); then
      echo "sound-server: the socket path $socket is too long for a Unix socket; not started"
      exit 0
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
      -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
      -L "module-null-sink sink_name=$sink sink_properties=device.description=Lumirel-Null" \
      -L "module-always-sink" >/dev/null 2>&1 || true
    for _ in $(seq 1 100); do
      answers && break
      sleep 0.1
    done
    if ! answers; then
      echo "sound-server: the server did not answer (see $dir/log); the tests that need it skip"
      exit 0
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
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$socket"
    echo "sound-server: stopped"
    ;;
  *)
    usage
    ;;
esac
exit 0
