#!/usr/bin/env bash
# Builds everything with the portable POSIX fallbacks in place of Linux's own mechanisms (no pidfd, no
# inotify, no /proc, no close_range) in build-portabile/, and runs every test: what macOS and other systems
# get where they lack a mechanism of their own. Tests that measure what the notifications save skip
# themselves there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/prepara.sh --prove
cmake -S . -B build-portabile -DCMAKE_BUILD_TYPE=Release -DTESMO_TESTS=ON -DTESMO_PORTABILE=ON >/dev/null
cmake --build build-portabile -j"$(nproc)"
ctest --test-dir build-portabile --output-on-failure -j"$(nproc)"
