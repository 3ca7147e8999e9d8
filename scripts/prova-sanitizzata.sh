#!/usr/bin/env bash
# Builds the tests with AddressSanitizer + UndefinedBehaviorSanitizer (clang, which compiles them in half the
# time g++ takes) and runs every test. This build takes the portable POSIX fallbacks in place of Linux's own
# mechanisms (no pidfd, no inotify, no /proc), so the seams other systems get are run whole under the
# sanitizers too, while the release suite runs Linux's own; scripts/prova-portabile.sh runs them unsanitized.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/prepara.sh --prove --fuzz
cmake -S . -B build-asan -DTESMO_SANITIZE=ON -DTESMO_PORTABILE=ON -DTESMO_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-asan -j"$(nproc)" --target tesmoTest tesmoE2e
# The tests labelled lento (the team's real-time handovers, the random-kill runs) measure timing more than
# memory; slowed down several times by the sanitizers and the polling fallbacks they stop being the scenario
# they describe. They run in the release suite.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  ctest --test-dir build-asan --output-on-failure -LE lento -j"$(( $(nproc) * 2 ))"
