#!/usr/bin/env bash
# Installs what is missing, builds, installs into a scratch prefix and shows tesmo at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/prepara.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target tesmo tesmo-osserva tesmo-pannello
prefisso=$(mktemp -d)
trap 'rm -rf "$prefisso"' EXIT
cmake --install build --prefix "$prefisso" >/dev/null
bash scripts/dimostrazione.sh "$prefisso/bin"
