#!/usr/bin/env bash
# Installs everything the project needs from Debian's packages. Quick when all is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format-14 pkg-config
  g++-mingw-w64-i686 mingw-w64-i686-dev libz-mingw-w64-dev
  zlib1g-dev libssl-dev googletest libgtest-dev libbenchmark-dev
  libcli11-dev libtomlplusplus-dev nlohmann-json3-dev libdeflate-dev libclang-rt-14-dev
  wine wine32:i386 wine64 fonts-wine xvfb xauth x11-utils imagemagick
  python3 openssl bc time liblnk-utils icoutils osslsigncode python3-pefile
  binutils-source lzma-dev liblzma-dev
  libyaml-cpp-dev python3-yaml python3-jsonschema
  lld llvm
)

missing=()
for p in "${packages[@]}"; do
  name=${p%%:*}
  arch=${p#*:}; [ "$arch" = "$p" ] && arch=""
  q=$name; [ -n "$arch" ] && q="$name:$arch"
  if ! dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "bootstrap: missing packages: ${missing[*]} (run as root to install)" >&2
  exit 1
fi

echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
