#!/usr/bin/env bash
# Installs the Debian packages the build (and, with "test", the tests) need.
# Does nothing when everything is already there, so it is cheap to run every time.
set -euo pipefail

build_pkgs=(cmake g++ ninja-build pkg-config ccache
  qt6-base-dev qt6-httpserver-dev qt6-svg-dev qcoro-qt6-dev
  nlohmann-json3-dev libyaml-cpp-dev libssl-dev libcurl4-openssl-dev zlib1g-dev
  qtkeychain-qt6-dev libzxing-dev libqrencode-dev libbenchmark-dev fonts-inter fonts-dejavu-core lld dpkg-dev)
test_pkgs=(xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  v2ray trojan shadowsocks-libev microsocks python3 python3-cryptography openssl xdotool iproute2
  libglib2.0-bin gsettings-desktop-schemas dconf-service dconf-gsettings-backend
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)
fuzz_pkgs=(clang libclang-rt-14-dev)

want=("${build_pkgs[@]}")
[[ "${1:-}" == "test" || "${1:-}" == "fuzz" ]] && want+=("${test_pkgs[@]}")
[[ "${1:-}" == "fuzz" ]] && want+=("${fuzz_pkgs[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
