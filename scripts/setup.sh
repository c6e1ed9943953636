#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: runs `apt-get update` once, then installs only what is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # decoding, sound output, pitch shifting
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libasound2-dev libsoundtouch-dev
  # network: HTTPS, WebSocket over TLS, JSON
  libcurl4-openssl-dev libboost-dev libssl-dev nlohmann-json3-dev
  # fixtures and benchmark references; GNU time reads a benchmarked process's peak memory
  ffmpeg sox libsoxr-dev libsamplerate0-dev time
  # a sound server for the ALSA playback test
  pulseaudio pulseaudio-utils libasound2-plugins alsa-utils
  # the stand-in radio server makes its certificates with openssl
  openssl ca-certificates python3
  # self-update: minisign signatures checked with libsodium; test fixtures signed with the CLI
  libsodium-dev minisign
  # the window: WebKitGTK on GTK 3 (with GLib), Brotli for the embedded page
  libwebkit2gtk-4.1-dev libbrotli-dev
  # window tests and the first run: X server, WebKit's WebDriver and its client, the link opener
  xvfb xauth webkit2gtk-driver python3-selenium xdg-utils
  # a window test makes a German locale of its own with localedef from these sources;
  # the update test strips the executables as a release would (objcopy)
  locales binutils
  # a font with the player bar's transport symbols (U+23EE, U+23ED), which no default font has
  fonts-symbola
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The page is built with Node and npm; Debian's packages only where neither is installed
# (a newer Node from elsewhere brings its own npm).
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
