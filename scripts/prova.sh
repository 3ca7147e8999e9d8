#!/usr/bin/env bash
# Builds everything with the tests and runs every test (unit, end-to-end, and the installed programs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/prepara.sh --prove
bash scripts/strati.sh   # the layering of src/ that ARCHITECTURE.md writes
bash scripts/formato.sh  # the sources as clang-format leaves them: scripts/formato.sh --correggi makes it so
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTESMO_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
