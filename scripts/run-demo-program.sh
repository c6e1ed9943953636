#!/usr/bin/env bash
# Starts the program with the demo's own settings, page data and cache (scripts/run.sh
# uses it once the demo station runs):
#
#   bash scripts/run-demo-program.sh DEMO_FOLDER PROGRAM [ARGUMENT...]
#
# The program reads radio.conf from $XDG_CONFIG_HOME, so that is DEMO_FOLDER/config.
# The sound server's client settings live in the same folder of the listener's
# (PulseAudio's cookie, client.conf and runtime link under pulse/, ALSA's asoundrc under
# alsa/): without them ALSA's default device reaches no server that asks for its cookie.
# The demo's config folder links to the listener's, so the program sounds wherever the
# listener's other programs do.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: run-demo-program.sh DEMO_FOLDER PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
demo=$1
shift

listener_config="${XDG_CONFIG_HOME:-$HOME/.config}"
mkdir -p "$demo/config" "$demo/data" "$demo/cache"
for folder in pulse alsa; do
  # Started from within the demo, the listener's folder is the demo's: nothing to link.
  [[ "$(realpath -m "$listener_config")" == "$(realpath -m "$demo/config")" ]] && break
  link="$demo/config/$folder"
  # A real folder here was made by a sound client of an earlier demo (a cookie of its
  # own, which no server accepts): the demo's, never the listener's.
  if [[ -d "$link" && ! -L "$link" ]]; then rm -rf "$link"; fi
  if [[ -d "$listener_config/$folder" ]]; then
    ln -sfn "$listener_config/$folder" "$link"
  else
    rm -f "$link"
  fi
done

export XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data" XDG_CACHE_HOME="$demo/cache"
exec "$@"
