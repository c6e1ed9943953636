#!/usr/bin/env bash
# The first run: installs what is missing, builds the release program and opens its
# window against a demo station on this machine (no internet needed):
#
#   bash scripts/run.sh             the demo station: generated music live at 440 Hz, a
#                                   small catalogue at 428.7 Hz, a now-playing feed, and a
#                                   folder of FLAC files at several concert pitches
#   bash scripts/run.sh --station   your own station, from your radio.conf (see README)
#
# The demo keeps its settings, page data and music under build/demo/, so your own
# settings are never touched. Closing the window stops the demo station.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=demo
for arg in "$@"; do
  case "$arg" in
    --station) mode=station ;;
    -h | --help)
      sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "run.sh: unknown option $arg (try --help)" >&2
      exit 2
      ;;
  esac
done

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Orvanta Lumirel opens a window: run this from a desktop session." >&2
  exit 1
fi

user_config="${XDG_CONFIG_HOME:-$HOME/.config}/orvanta-lumirel/radio.conf"
if [[ "$mode" == station && ! -r "$user_config" ]]; then
  echo "run.sh: --station needs your station's settings in $user_config:" >&2
  printf '  [radio]\n  address = radio.example.org\n  password = <the live stream password>\n' >&2
  echo "(make it private: chmod 600 $user_config; see README)" >&2
  exit 1
fi

bash scripts/setup.sh
if [[ ! -e ui/node_modules/.package-lock.json || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
program=build/release/orvanta-lumirel

if [[ "$mode" == station ]]; then
  exec "$program"
fi

demo="$PWD/build/demo"
mkdir -p "$demo/station" "$demo/config/orvanta-lumirel" "$demo/data" "$demo/cache"

echo "Preparing the demo music (the first time takes a minute) ..."
music=$(python3 tools/radio_server/demo.py music-folder "$demo/Eigene Musik" "$demo/station")

# The station runs as long as its standard input stays open: closing it stops it.
# The station keeps its port between runs (build/demo/station/port), so the catalogue
# queue that the page stores keeps addresses that play.
coproc STATION { exec python3 tools/radio_server/server.py --demo --state-dir "$demo/station" --port-file "$demo/station/port" 2>"$demo/station.log"; }
station_pid=$STATION_PID
station_in=${STATION[1]}
stop_station() {
  exec {station_in}>&- 2>/dev/null || true
  wait "$station_pid" 2>/dev/null || true
}
trap stop_station EXIT

if ! read -r -t 600 ready <&"${STATION[0]}"; then
  echo "run.sh: the demo station did not start; see $demo/station.log" >&2
  exit 1
fi
read -r address password ca_file < <(python3 -c '
import json, sys
r = json.loads(sys.argv[1])
print(r["address"], r["demo"]["password"], r["ca_file"])' "$ready")

(
  umask 077
  cat >"$demo/config/orvanta-lumirel/radio.conf" <<CONF
# Written by scripts/run.sh for the demo station; your own settings live in
# ${XDG_CONFIG_HOME:-\$HOME/.config}/orvanta-lumirel/radio.conf.
[radio]
address = $address
password = $password
ca-file = $ca_file
CONF
)

echo
echo "Demo station: https://$address (live stream, catalogue, now-playing feed)"
echo "Demo music folder for \"Eigene Musik\": $music"
echo "Close the window to stop the demo."
echo

status=0
bash scripts/run-demo-program.sh "$demo" "$program" || status=$?
exit $status
