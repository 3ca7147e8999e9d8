#!/usr/bin/env bash
# Builds the libFuzzer targets under ASan + UBSan and runs each for SECONDS (default 60) from the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
secondi=${1:-60}
bash scripts/prepara.sh --fuzz
cmake -S . -B build-fuzz -DTESMO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz -j"$(nproc)"
esito=0
for bersaglio in hook mcp registro regole comandi porcellana squadra ospite spesa; do
  lavoro=$(mktemp -d)
  echo "fuzz: $bersaglio per ${secondi}s"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "build-fuzz/fuzz_$bersaglio" -max_total_time="$secondi" \
      -print_final_stats=0 -artifact_prefix="build-fuzz/crash-$bersaglio-" "$lavoro" "fuzz/corpus/$bersaglio" \
      > "build-fuzz/$bersaglio.log" 2>&1; then
    echo "fuzz: $bersaglio ha trovato un problema:"
    tail -n 40 "build-fuzz/$bersaglio.log"
    esito=1
  fi
  rm -rf "$lavoro"
done
exit $esito
