#!/usr/bin/env bash
# Installs what building, running and testing need on a fresh Debian machine:
# Debian packages (apt-get) and the front-end's npm packages (npm ci). Skips
# whatever is already there, so it is cheap to run before every build.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain and libraries
  cmake ninja-build g++ pkg-config python3 nodejs npm
  libboost-dev nlohmann-json3-dev zlib1g-dev libssl-dev libgtest-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # the 32-bit Windows cross build
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  # the Windows Installer packages of the release
  msitools wixl python3-olefile
  # the front-end build: fonts, logo, public CA bundle
  woff2 fonttools librsvg2-bin imagemagick ca-certificates zopfli osslsigncode
  # tests, screenshots and benchmarks
  xvfb x11-utils xdotool wrk openssl curl wine64 python3-pefile icoutils chromium clang libclang-rt-14-dev
  # the C++ formatter the test command checks every file with
  clang-format-14
  # real tools the installation drives in the tests
  git composer openjdk-17-jre-headless nodejs python3-requests python3-pip
)

missing=()
for p in "${packages[@]}"; do
  # node and npm may come from elsewhere than Debian; their commands are enough.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# npm packages, reinstalled only when the lock file changed.
install_npm() {
  local dir=$1
  local stamp="$dir/node_modules/.lock-stamp"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "install-deps: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
}
install_npm ui
install_npm tests/e2e
