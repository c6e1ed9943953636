#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: runs `apt-get update` once, then installs only what is missing. Then checks
# that the Node.js it finds can build the page, and says what is needed where it cannot.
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
  # the tests' own file system whose reads stall or crawl, as a dead share's do
  fuse3 python3-fusepy
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The page is built with Node and npm; Debian's packages only where neither is installed
# (a newer Node from elsewhere brings its own npm).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's build and test tools (vite 6, vitest 3, jsdom 26) take Node.js 18, 20, or 22
# and newer: their engines fields are ^18.0.0 || ^20.0.0 || >=22.0.0, and so is the page's
# own (ui/package.json). Debian 12 has 18.20.
needed="Node.js 18 (as Debian 12's 18.20), 20, or 22 or newer, with npm"
if ! command -v node >/dev/null 2>&1; then
  echo "setup: Node.js is missing; the page (ui/) needs ${needed}." >&2
  exit 1
fi
node_version=$(node --version 2>/dev/null || true)
node_major=${node_version#v}
node_major=${node_major%%.*}
if [[ ! $node_major =~ ^[0-9]+$ ]]; then
  echo "setup: $(command -v node) does not tell its version (\`node --version\` says \"${node_version}\"); the page (ui/) needs ${needed}." >&2
  exit 1
fi
if ((node_major < 18)); then
  echo "setup: $(command -v node) is Node.js ${node_version}, too old for the page (ui/): it needs ${needed}." >&2
  exit 1
fi
if ((node_major == 19 || node_major == 21)); then
  echo "setup: $(command -v node) is Node.js ${node_version}, which the page's tools do not support: the page (ui/) needs ${needed}." >&2
  exit 1
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: npm is missing beside Node.js ${node_version} ($(command -v node)); the page (ui/) needs it to install its packages." >&2
  exit 1
fi
