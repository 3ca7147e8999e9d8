#!/usr/bin/env bash
# Builds the libFuzzer targets under ASan + UBSan and runs them all at once, each for SECONDS (default 60) from
# its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
secondi=${1:-60}
# Each fuzz/NAME.cpp is the target fuzz_NAME (CMakeLists.txt lists them), its seeds in fuzz/corpus/NAME.
bersagli=()
for sorgente in fuzz/*.cpp; do bersagli+=("$(basename "$sorgente" .cpp)"); done
bash scripts/prepara.sh --fuzz
cmake -S . -B build-fuzz -DTESMO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${bersagli[@]/#/fuzz_}"
lavoro=$(mktemp -d)
trap 'rm -rf "$lavoro"' EXIT
declare -A pid
for bersaglio in "${bersagli[@]}"; do
  mkdir "$lavoro/$bersaglio"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "build-fuzz/fuzz_$bersaglio" -max_total_time="$secondi" \
    -print_final_stats=0 -artifact_prefix="build-fuzz/crash-$bersaglio-" "$lavoro/$bersaglio" \
    "fuzz/corpus/$bersaglio" > "build-fuzz/fuzz-$bersaglio.log" 2>&1 &
  pid[$bersaglio]=$!
done
echo "fuzz: ${bersagli[*]} insieme, ${secondi}s ciascuno"
esito=0
for bersaglio in "${bersagli[@]}"; do
  if ! wait "${pid[$bersaglio]}"; then
    echo "fuzz: $bersaglio ha trovato un problema:"
    tail -n 40 "build-fuzz/fuzz-$bersaglio.log"
    esito=1
  fi
done
exit $esito
