#!/usr/bin/env bash
# Installs what is missing, builds, installs into a scratch prefix and shows tesmo at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/prepara.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target tesmo tesmo-osserva tesmo-pannello tesmoCompressi
prefisso=$(mktemp -d)
# cmake --install rewrites build/install_manifest.txt: the one of the user's own install is put back after.
manifesto=build/install_manifest.txt
[ -f "$manifesto" ] && cp -p "$manifesto" "$prefisso.manifesto"
trap 'rm -rf "$prefisso"; if [ -f "$prefisso.manifesto" ]; then mv -f "$prefisso.manifesto" "$manifesto"; else rm -f "$manifesto"; fi' EXIT
cmake --install build --prefix "$prefisso" >/dev/null
bash scripts/dimostrazione.sh "$prefisso/bin"
