#!/usr/bin/env bash
# Installs what is missing, builds, installs into a scratch prefix and shows tesmo at work.
# Usage: demo.sh [BUILD_DIR]   (default build; CI gives it a fresh one and then builds the tests there)
set -euo pipefail
cd "$(dirname "$0")/.."
costruzione=${1:-build}
bash scripts/prepara.sh
cmake -S . -B "$costruzione" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$costruzione" -j"$(nproc)" --target tesmo tesmo-osserva tesmo-pannello tesmoCompressi
prefisso=$(mktemp -d)
# cmake --install rewrites install_manifest.txt: the one of the user's own install is put back after.
manifesto=$costruzione/install_manifest.txt
[ -f "$manifesto" ] && cp -p "$manifesto" "$prefisso.manifesto"
trap 'rm -rf "$prefisso"; if [ -f "$prefisso.manifesto" ]; then mv -f "$prefisso.manifesto" "$manifesto"; else rm -f "$manifesto"; fi' EXIT
cmake --install "$costruzione" --prefix "$prefisso" >/dev/null
bash scripts/dimostrazione.sh "$prefisso/bin"
