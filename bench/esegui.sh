#!/usr/bin/env bash
# Builds the release binary and the bench harness, then prints one table of whole-process timings.
# Usage: bench/esegui.sh [giri]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/prepara.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTESMO_TESTS=OFF -DTESMO_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target tesmo tesmo-osserva tesmo-pannello tesmo-banco
lavoro=$(mktemp -d)
trap 'rm -rf "$lavoro"' EXIT
build-bench/tesmo-banco genera "$lavoro"
build-bench/tesmo-banco build-bench/tesmo "$lavoro" "${1:-200}"
