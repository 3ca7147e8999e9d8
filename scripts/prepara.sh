#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that building, testing and running tesmo need.
set -euo pipefail

pacchetti=(cmake g++ make git zsh nlohmann-json3-dev libutf8proc-dev libgtest-dev googletest libgmock-dev
  clang-14 libclang-rt-14-dev)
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
