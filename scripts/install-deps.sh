#!/usr/bin/env bash
# Installs what a purpose needs on a fresh Debian machine: Debian packages
# (apt-get) and the front-end's npm packages (npm ci). Skips whatever is
# already there, so it is cheap to run before every build.
#
#   scripts/install-deps.sh run    building and running the Linux program (scripts/run.sh)
#   scripts/install-deps.sh test   that, and everything the test command uses (scripts/test.sh);
#                                  the default
set -euo pipefail
cd "$(dirname "$0")/.."
purpose=${1:-test}

# Building and running the Linux program.
run_packages=(
  # the C++ toolchain
  cmake ninja-build g++ pkg-config python3
  # the libraries the program links: HTTP and JSON, gzip, TLS, the window
  libboost-dev nlohmann-json3-dev zlib1g-dev libssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  # the unit-test library: the linux preset's configure step looks for it
  libgtest-dev
  # the front-end build (ui/build.js): Node.js and npm, the fonts (woff2,
  # fonttools), the logo and icons (librsvg2-bin, imagemagick, zopfli), the
  # public CA bundle (ca-certificates)
  nodejs npm woff2 fonttools librsvg2-bin imagemagick zopfli ca-certificates
  # the sandbox of scripts/run.sh: its test CA and the stand-in service's TLS
  # certificates (openssl)
  openssl
)

# Testing, on top of the above.
test_packages=(
  # the 32-bit Windows program and its 64-bit twin (mingw-w64), their Windows
  # Installer packages (msitools, wixl) and signing (osslsigncode)
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  msitools wixl python3-olefile osslsigncode
  # Wine, which runs the twin, with a display server and window tools for it
  wine64 xvfb x11-utils xdotool
  # the checks of the built executables (python3-pefile, icoutils)
  python3-pefile icoutils
  # the pages in a real browser (chromium), the load benchmarks (wrk), the
  # stand-in service's clients (curl)
  chromium wrk curl
  # the fuzz harnesses and the leak checks (clang and its runtime)
  clang libclang-rt-14-dev
  # the C++ formatter the test command checks every file with
  clang-format-14
  # the real tools the installation drives in the tests (awscli: Debian's AWS
  # CLI, which reads AWS_CA_BUNDLE)
  git composer openjdk-17-jre-headless python3-requests python3-pip awscli
  # a throw-away root in which the WSL step runs for real against Debian's store
  bubblewrap
)

case "$purpose" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh [run|test]" >&2
    exit 2
    ;;
esac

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
[[ "$purpose" == test ]] && install_npm tests/e2e
exit 0
