#!/usr/bin/env bash
# Starts a PulseAudio server with one null sink ("lumirel_null", the default sink), so
# the ALSA playback test has somewhere to play and a monitor to record from. ALSA's
# "default" device reaches PulseAudio through libasound2-plugins. Idempotent; never
# fails the run: where no server can start, the ALSA test skips itself.
set -u

sink=lumirel_null

have() { command -v "$1" >/dev/null 2>&1; }

if ! have pulseaudio || ! have pactl; then
  echo "start-sound-server: pulseaudio or pactl missing; not started"
  exit 0
fi

if ! pactl info >/dev/null 2>&1; then
  # -n: none of the default modules (hardware detection fails where there is no card).
  pulseaudio --daemonize=yes -n --exit-idle-time=-1 --disallow-exit=yes \
    --realtime=no --high-priority=no --log-target=syslog \
    --load=module-native-protocol-unix >/dev/null 2>&1 || true
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
fi

if ! pactl info >/dev/null 2>&1; then
  echo "start-sound-server: no PulseAudio server reachable"
  exit 0
fi

if ! pactl list short sinks 2>/dev/null | awk '{print $2}' | grep -qx "$sink"; then
  pactl load-module module-null-sink sink_name="$sink" \
    sink_properties=device.description=Lumirel-Null >/dev/null 2>&1 || true
fi
pactl set-default-sink "$sink" >/dev/null 2>&1 || true

# ALSA's "default" goes to PulseAudio when the plug-in's configuration is installed
# (it hooks in whenever a server runs); otherwise route it for this user.
if ! grep -qs pulse_load_if_running /etc/alsa/conf.d/* /usr/share/alsa/alsa.conf.d/* &&
   [[ ! -e "$HOME/.asoundrc" ]]; then
  cat >"$HOME/.asoundrc" <<'CONF'
# Written by scripts/start-sound-server.sh: ALSA's default device plays to PulseAudio.
pcm.!default { type pulse }
ctl.!default { type pulse }
CONF
fi

echo "start-sound-server: PulseAudio running, default sink $sink"
exit 0
