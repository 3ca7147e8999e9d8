#!/usr/bin/env bash
# The whole suite N times in a row (default 10) while two builds of the project load the machine beside it, each
# from scratch again and again. Stops at the first failure and keeps that run's output. Not part of CI: run it by
# hand before a change is submitted. The cores it may use are the ones it is given (taskset -c 0-3 … confines it).
# Usage: sotto-carico.sh [N] [BUILD_DIR]   (default 10 and build)
set -euo pipefail
cd "$(dirname "$0")/.."
volte=${1:-10}
costruzione=${2:-build}
bash scripts/prepara.sh --prove
cmake -S . -B "$costruzione" -DCMAKE_BUILD_TYPE=Release -DTESMO_TESTS=ON >/dev/null
cmake --build "$costruzione" -j"$(nproc)" >/dev/null
registri="$costruzione/sotto-carico"
rm -rf "$registri"
mkdir -p "$registri"

# Each load is a loop in a process group of its own, so that it ends whole, its compilers too.
carichi=()
finisci() {
  for gruppo in "${carichi[@]}"; do kill -TERM -- "-$gruppo" 2>/dev/null || true; done
  for gruppo in "${carichi[@]}"; do
    while kill -0 -- "-$gruppo" 2>/dev/null; do sleep 0.2; done
  done
  rm -rf "$registri"/carico-*
}
trap finisci EXIT
for i in 1 2; do
  cartella="$registri/carico-$i"
  cmake -S . -B "$cartella" -DCMAKE_BUILD_TYPE=Release >/dev/null
  setsid bash -c 'while :; do cmake --build "$1" -j"$(nproc)" --clean-first >/dev/null 2>&1; done' carico "$cartella" &
  carichi+=("$!")
done
for ((giro = 1; giro <= volte; giro++)); do
  registro="$registri/giro-$giro.log"
  da=$SECONDS
  if ! ctest --test-dir "$costruzione" --output-on-failure -j"$(( $(nproc) * 2 ))" > "$registro" 2>&1; then
    echo "sotto-carico: il giro $giro di $volte è fallito ($((SECONDS - da)) s); l'uscita è in $registro:"
    grep -E '^\s+[0-9]+ - ' "$registro" || true
    exit 1
  fi
  echo "sotto-carico: giro $giro di $volte passato ($((SECONDS - da)) s)"
  rm -f "$registro"
done
echo "sotto-carico: $volte giri passati sotto carico."
