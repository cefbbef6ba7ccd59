#!/usr/bin/env bash
# Builds Kiv if needed and starts the console with the given arguments.
# When no source changed since the last build that run.sh saw succeed, kiv
# starts at once; otherwise ninja builds what changed (the configure step runs
# only for a new build folder: ninja re-runs it itself when a CMakeLists.txt
# changes). Build messages go to standard error, so that a script's output
# stays alone on standard output.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
# The stamp is taken before the build starts, so that a source changed
# during the build is built next time. A deleted or added file changes its
# folder's time, which find sees too. A current build starts at once: the
# package check and the build tool run only when something is to be built.
stamp=build/run-sh.stamp
if [ ! -x build/kiv ] || [ ! -f "$stamp" ] || [ ! -f build/build.ninja ] || [ -n "$(find CMakeLists.txt \
    runtime console library view start tools -newer "$stamp" -print -quit)" ]; then
  source tools/setup.sh
  if [ ! -f build/build.ninja ]; then
    echo "Configuring the build in build/ ..." >&2
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  [ -x build/kiv ] || echo "Building kiv (the first build takes several minutes) ..." >&2
  touch "$stamp.new"
  cmake --build build --target kiv -j "$kiv_jobs" | tools/build-progress.sh >&2
  mv "$stamp.new" "$stamp"
fi
cd - >/dev/null
exec "$here/build/kiv" "$@"
