#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that tesmo needs: to build and run it by default,
# and with --prove, --fuzz or --macos what the tests, the fuzzers or the macOS cross build need as well.
set -euo pipefail

pacchetti=(cmake g++ make git zsh nlohmann-json3-dev libutf8proc-dev libncurses-dev)
for scelta in "$@"; do
  case "$scelta" in
    --prove) pacchetti+=(libgtest-dev googletest libgmock-dev binutils lintian dbus-daemon dbus-bin libglib2.0-bin
                         clang-format-14 tmux) ;;
    --fuzz) pacchetti+=(clang-14 libclang-rt-14-dev) ;;
    # The macOS cross build: llvm-14's Mach-O tools, npm for the compiler's package, python3 to check signatures.
    --macos) pacchetti+=(llvm-14 python3 openssl xz-utils)
             command -v npm >/dev/null || pacchetti+=(npm) ;;
    *) echo "Uso: prepara.sh [--prove] [--fuzz] [--macos]" >&2; exit 2 ;;
  esac
done
mancanti=()
for p in "${pacchetti[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || mancanti+=("$p")
done
if [ "${#mancanti[@]}" -gt 0 ]; then
  echo "prepara: installo ${mancanti[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${mancanti[@]}" >/dev/null
fi
