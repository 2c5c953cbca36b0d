#!/usr/bin/env bash
# Installs every Debian package that building, testing and running RideDeck need.
# Idempotent: asks apt only for what is missing, and says nothing when all is present.
set -euo pipefail

PACKAGES=(
  # toolchain and build
  cmake make ninja-build g++ clang pkg-config ca-certificates
  # sanitizers and libFuzzer runtime for clang
  libclang-rt-14-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries of the core
  libtinyxml2-dev libcurl4-openssl-dev libssl-dev openssl
  # the local HTTP server used by the tests
  libcpp-httplib-dev
  # JNI bridge, tested on a real JVM
  openjdk-17-jdk-headless
  # desktop front end: the X11 window, SDL's window (GL ES), images, fonts (one that covers Chinese)
  libx11-dev libxext-dev libsdl2-dev libsdl2-image-dev fonts-wqy-microhei fonts-dejavu-core
  # a real window in tests without a display
  xvfb xauth
  # the GL ES 2 renderer and the phone build: EGL on Mesa's software driver, FreeType, libpng
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libfreetype-dev libpng-dev zlib1g-dev
  # libdeflate: the inflater of the art's PNGs and the compressor of screenshots (opened at run
  # time)
  libdeflate0 libdeflate-dev
  # art: SVG sources rendered to PNG (make art)
  librsvg2-bin
  # ride log: GPX exports read back by two independent readers in the tests
  gpsbabel python3-gpxpy
  # the BlueZ host: sd-bus of libsystemd (headers; the library is opened at run time), and the
  # tests' private message bus for the BlueZ double
  libsystemd-dev libsystemd0 dbus-daemon
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
