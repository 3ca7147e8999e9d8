#!/usr/bin/env bash
# Installs what is missing, builds, installs into a scratch prefix and shows the tool answering.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/prepara.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target tesmo
prefisso=$(mktemp -d)
cmake --install build --prefix "$prefisso" >/dev/null
"$prefisso/bin/tesmo"
