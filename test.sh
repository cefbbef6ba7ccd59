#!/usr/bin/env bash
# Builds Kiv and runs every test three ways: the normal build, the same build
# with a collection at every allocation (KIV_GC_STRESS=1), and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. A fourth build, without
# machine code, runs the transcripts.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON
# Optimised as the normal build is: unoptimised code packs 32-bit locals in
# pairs into stack words that the collector's stack scan cannot tell from
# pointers into the heap, so the reclaim transcripts would keep dropped data
# in some runs (the sanitizer build covers unoptimised code).
cmake -S . -B build-interpreted -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_MACHINE_CODE=OFF
# The builds share the cores: the other two run while the normal build's
# tests run.
cmake --build build -j "$kiv_jobs"
cmake --build build-san -j "$kiv_jobs" >build-san.log 2>&1 &
san_build=$!
cmake --build build-interpreted -j "$kiv_jobs" --target kiv kiv-hooked >build-interpreted.log 2>&1 &
interpreted_build=$!

status=0
echo "== normal build"
ctest --test-dir build --output-on-failure -j "$kiv_jobs" || status=1
echo "== KIV_GC_STRESS=1"
KIV_GC_STRESS=1 ctest --test-dir build --output-on-failure -j "$kiv_jobs" || status=1

echo "== sanitizers"
if wait $san_build; then
  source tools/sanitizer-env.sh
  ASAN_OPTIONS="$kiv_asan_options" UBSAN_OPTIONS="$kiv_ubsan_options" \
    ctest --test-dir build-san --output-on-failure -j "$kiv_jobs" || status=1
else
  cat build-san.log
  status=1
fi

echo "== without machine code"
if wait $interpreted_build; then
  ctest --test-dir build-interpreted --output-on-failure -R '^transcripts$' || status=1
else
  cat build-interpreted.log
  status=1
fi
exit $status
