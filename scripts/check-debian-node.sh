#!/usr/bin/env bash
# Installs, builds and unit-tests the page (ui/) with Debian 12's own Node.js and npm, the
# ones scripts/setup.sh installs on a fresh Debian 12, whatever Node this machine has.
#
# Debian's packages are downloaded with apt-get and unpacked under build/debian-node/, never
# installed. Debian's Node reads parts of itself (acorn, cjs-module-lexer, undici) and Debian's
# npm its modules from fixed paths under /usr/share/nodejs, so the checks run in a private
# mount namespace whose /usr shows the unpacked packages over this machine's own; nothing
# outside that namespace sees them. The page is checked in a copy (build/debian-node/ui),
# so that ui/node_modules stays as this machine's Node installed it.
#
# The version is the newest nodejs 18.x that Debian 12 offers (bookworm, its point and
# security updates: the security archive keeps only its newest upload, so a fixed version
# would stop downloading at the next update); LUMIREL_DEBIAN_NODE_VERSION names another.
# The version used is printed.
#
# Needs root (or unprivileged user namespaces) and Debian's package archive whenever
# Debian has a newer 18.x than the one unpacked last (apt's lists are refreshed as root
# where they name none or a version that cannot be downloaded); `npm ci` needs the npm
# registry or npm's cache. Repeated runs reuse the unpacked packages.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

cache=$repo/build/debian-node
root=$cache/root
started=$SECONDS

fail() {
  echo "check-debian-node: $*" >&2
  exit 1
}

mkdir -p "$cache"
# overlayfs takes its folders as a list separated by ':' (options by ',').
[[ $cache != *[:,]* ]] || fail "the cache folder $cache must not contain ':' or ','"
# One run at a time per work tree: a second one would unpack or copy over the first.
exec 9>"$cache/lock"
flock 9

# The packages `apt-get install nodejs=$version npm` would add to this machine: what it
# already has shows through from below.
wanted_packages() {
  local simulation
  simulation=$(apt-get install --simulate --no-install-recommends --allow-downgrades \
    "nodejs=$version" "libnode108=$version" npm 2>&1) ||
    fail "apt-get cannot resolve Debian's nodejs $version with npm:"$'\n'"$simulation"
  # "Inst name [old] (new archive [arch])": the new version is the first one in parentheses.
  awk '/^Inst / { match($0, /\([^ ]+/); print $2 "=" substr($0, RSTART + 1, RLENGTH - 1) }' <<<"$simulation"
}

# The versions of nodejs that apt can download, one a line.
offered_versions() {
  apt-cache madison nodejs 2>/dev/null | awk -F' *[|] *' '{ print $2 }'
}

# The newest nodejs 18.x of Debian 12's own archives among those apt can download.
newest_debian_18() {
  local newest="" v
  while read -r v; do
    if [[ -z $newest ]] || dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
  done < <(apt-cache madison nodejs 2>/dev/null | awk -F' *[|] *' '$2 ~ /^18\./ && $3 ~ / bookworm/ { print $2 }')
  echo "$newest"
}

refresh_lists() {
  [[ $(id -u) -eq 0 ]] || fail "$1; run \`apt-get update\` as root first"
  echo "check-debian-node: $1; refreshing apt's lists"
  apt-get update -qq || fail "apt-get update failed"
}

# The version to check with: the one asked for, or Debian 12's newest 18.x.
choose_version() {
  if [[ -n ${LUMIREL_DEBIAN_NODE_VERSION:-} ]]; then
    version=$LUMIREL_DEBIAN_NODE_VERSION
    chosen="asked for (LUMIREL_DEBIAN_NODE_VERSION)"
    return
  fi
  version=$(newest_debian_18)
  if [[ -z $version ]]; then
    refresh_lists "apt offers no nodejs 18.x of Debian 12"
    version=$(newest_debian_18)
    [[ -n $version ]] ||
      fail "Debian's archive offers no nodejs 18.x for Debian 12, only: $(offered_versions | tr '\n' ' ')"
  fi
  chosen="Debian 12's newest 18.x"
}

unpack_packages() {
  if ! offered_versions | grep -qxF "$version"; then
    refresh_lists "apt offers no nodejs $version"
    offered_versions | grep -qxF "$version" ||
      fail "Debian's archive offers no nodejs $version, only: $(offered_versions | tr '\n' ' ')"
  fi
  local list packages
  list=$(wanted_packages) || return 1
  packages=()
  [[ -z $list ]] || mapfile -t packages <<<"$list"
  # Where this machine has them installed already, the simulation leaves them out; they are
  # unpacked all the same, so that the check always runs these very packages.
  for name in nodejs libnode108 npm; do
    if [[ $'\n'$list != *$'\n'"$name="* ]]; then
      if [[ $name == npm ]]; then packages+=(npm); else packages+=("$name=$version"); fi
    fi
  done
  echo "check-debian-node: downloading ${#packages[@]} Debian packages (nodejs $version, npm and what they need)"
  rm -rf "$cache/debs" "$root.new"
  mkdir -p "$cache/debs"
  (cd "$cache/debs" && apt-get download -q -o APT::Sandbox::User=root "${packages[@]}" >/dev/null) || return 1
  for deb in "$cache/debs"/*.deb; do
    dpkg-deb -x "$deb" "$root.new" || fail "cannot unpack $deb"
  done
  rm -rf "$root"
  mv "$root.new" "$root"
  echo "$version" >"$cache/root.stamp"
}

choose_version
if [[ ! -d $root || $(cat "$cache/root.stamp" 2>/dev/null) != "$version" ]]; then
  if ! unpack_packages; then
    # Lists older than the archive name an upload it no longer keeps.
    refresh_lists "apt-get download failed"
    [[ -n ${LUMIREL_DEBIAN_NODE_VERSION:-} ]] || version=$(newest_debian_18)
    unpack_packages || fail "apt-get download failed"
  fi
fi
expected_node="v${version%%+*}"
echo "check-debian-node: nodejs $version ($chosen)"

# The page without its packages and build output; `npm ci` below installs them afresh.
rm -rf "$cache/ui"
mkdir -p "$cache/ui"
tar -C ui --exclude=./node_modules --exclude=./dist -cf - . | tar -C "$cache/ui" -xf -
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if [[ $(id -u) -eq 0 ]]; then
  namespace=(unshare --mount --propagation private)
else
  namespace=(unshare --map-root-user --mount --propagation private)
fi
"${namespace[@]}" true 2>/dev/null ||
  fail "cannot make a private mount namespace (${namespace[*]}): run as root, or where user namespaces are allowed"

# Runs inside the namespace; its messages name the step that failed.
inside=$(
  cat <<'EOF'
set -euo pipefail
step() { echo "check-debian-node: $1 failed with Debian's Node.js ${node_version:-} (npm ${npm_version:-})" >&2; exit 1; }
mount -t overlay lumirel-debian-node -o "ro,lowerdir=$root/usr:/usr" /usr ||
  { echo "check-debian-node: cannot lay the unpacked packages over /usr (overlayfs)" >&2; exit 1; }
# Debian's node and npm before any other, and in every script npm runs.
export PATH="/usr/bin:/bin:$PATH"
missing=$(ldd /usr/bin/node | grep 'not found' || true)
[[ -z $missing ]] || { echo "check-debian-node: Debian's node lacks libraries:"$'\n'"$missing" >&2; exit 1; }
node_version=$(node --version) || step "node --version"
npm_version=$(npm --version) || step "npm --version"
[[ $node_version == "$expected_node" ]] ||
  { echo "check-debian-node: node is $node_version ($(command -v node)), expected $expected_node" >&2; exit 1; }
echo "check-debian-node: Node.js $node_version, npm $npm_version (Debian's packages)"
cd "$cache/ui"
# --engine-strict: a package whose engines field excludes this Node fails the install.
npm ci --no-audit --no-fund --loglevel=error --engine-strict || step "npm ci"
[[ $(npm exec -c 'node --version') == "$node_version" ]] || step "running npm's scripts with the same node"
npm run --silent build -- --outDir "$out" --emptyOutDir --logLevel warn || step "npm run build"
[[ -f $out/index.html ]] && compgen -G "$out/assets/index-*.js" >/dev/null || step "the build's output ($out has no index.html with its script)"
npx vitest run || step "the page's unit tests (npx vitest run)"
EOF
)

root=$root cache=$cache out=$out expected_node=$expected_node \
  "${namespace[@]}" bash -c "$inside" ||
  fail "the page does not install, build or pass its unit tests with Debian's nodejs $version (see above)"
echo "check-debian-node: the page installs, builds and passes its unit tests with Debian's Node.js $expected_node ($((SECONDS - started)) s)"
