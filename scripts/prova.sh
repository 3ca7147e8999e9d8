#!/usr/bin/env bash
# Builds everything with the tests and runs every test: the unit tests first, then the end-to-end ones (the
# built programs, and the programs as installed).
# Usage: prova.sh [BUILD_DIR]   (default build; CI hands it the folder the demonstration built)
set -euo pipefail
cd "$(dirname "$0")/.."
costruzione=${1:-build}
bash scripts/prepara.sh --prove
bash scripts/strati.sh   # the layering of src/ that ARCHITECTURE.md writes
bash scripts/formato.sh  # the sources as clang-format leaves them: scripts/formato.sh --correggi makes it so
cmake -S . -B "$costruzione" -DCMAKE_BUILD_TYPE=Release -DTESMO_TESTS=ON >/dev/null
# Most tests wait on the processes they start, so twice as many run as there are cores.
lavori=$(( $(nproc) * 2 ))
cmake --build "$costruzione" -j"$(nproc)" --target tesmoTest
ctest --test-dir "$costruzione" --output-on-failure -j"$lavori" -L unit
cmake --build "$costruzione" -j"$(nproc)"
ctest --test-dir "$costruzione" --output-on-failure -j"$lavori" -L e2e
