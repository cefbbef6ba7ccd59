#!/usr/bin/env bash
# tools/setup.sh, and the first steps of run.sh and test.sh, on a machine
# that lacks build packages, without touching the real one: copies of the
# scripts run with a search path of stand-ins for dpkg-query, apt-get, id,
# sudo and cmake (the step after setup), and of links to the few real tools
# the scripts need. The stand-ins report the chosen packages missing, record
# each call and fail when told to. Each case checks the exit status, the
# calls in order, standard output, and what standard error must say. A
# KIV_JOBS that is not a job count stops them first.
# Usage: setup-check.sh
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/repo/tools" "$tmp/real" "$tmp/standins" "$tmp/sudo"
cp "$source_dir/run.sh" "$source_dir/test.sh" "$tmp/repo/"
cp "$source_dir/tools/setup.sh" "$source_dir/tools/build-progress.sh" "$tmp/repo/tools/"
for tool in bash env sed tr sort nproc dirname cat awk find touch mv mkdir; do
  ln -s "$(command -v "$tool")" "$tmp/real/$tool"
done

# dpkg-query answers as the real one does: a line per package it knows, in
# name order, with its state ("ii" installed, "rc" only its configuration
# files left), "no packages found" and status 1 for the others. The missing
# packages are named in STANDIN_MISSING, "NAME=rc" for one in state rc.
cat >"$tmp/standins/dpkg-query" <<'EOF'
#!/usr/bin/env bash
echo "dpkg-query" >>"$STANDIN_LOG"
status=0 lines=()
for p in "$@"; do
  case "$p" in -*) continue ;; esac
  if [[ " $STANDIN_MISSING " == *" $p=rc "* ]]; then
    lines+=("$p:rc ")
  elif [[ " $STANDIN_MISSING " == *" $p "* ]]; then
    echo "dpkg-query: no packages found matching $p" >&2
    status=1
  else
    lines+=("$p:ii ")
  fi
done
[ ${#lines[@]} -eq 0 ] || printf '%s\n' "${lines[@]}" | sort
exit $status
EOF
cat >"$tmp/standins/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $* (${DEBIAN_FRONTEND:-interactive})" >>"$STANDIN_LOG"
if [ "$1" = install ] && [ -n "$STANDIN_APT_FAILS" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend" >&2
  exit 100
fi
EOF
cat >"$tmp/standins/id" <<'EOF'
#!/usr/bin/env bash
[ "$1" = -u ] && echo "$STANDIN_UID"
EOF
# cmake fails (status 3) unless STANDIN_CMAKE_STATUS says otherwise; one
# that succeeds makes the build folder, as configuring does.
cat >"$tmp/standins/cmake" <<'EOF'
#!/usr/bin/env bash
echo "cmake $*" >>"$STANDIN_LOG"
[ "${STANDIN_CMAKE_STATUS:-3}" != 0 ] || mkdir -p build
exit "${STANDIN_CMAKE_STATUS:-3}"
EOF
cat >"$tmp/sudo/sudo" <<'EOF'
#!/usr/bin/env bash
echo "sudo" >>"$STANDIN_LOG"
exec "$@"
EOF
chmod +x "$tmp/standins/"* "$tmp/sudo/sudo"

failures=0
passed=0
# Runs one case. Its name, then: what runs (setup: setup.sh sourced in the
# callers' strict mode; run, test: the script itself), the user id, whether
# sudo is on the search path, the missing packages, whether apt-get install
# fails, then the expected exit status, the calls recorded (one per line),
# and a text standard error must hold ("" for an empty standard error).
# Variables for the run (KIV_JOBS=..., STANDIN_CMAKE_STATUS=... for the
# stand-in cmake's status, 3 by default) may follow.
run_case() {
  local name="$1" what="$2" uid="$3" sudo="$4" missing="$5" fails="$6"
  local want_status="$7" want_calls="$8" want_err="$9"
  local extra=("${@:10}")
  local path="$tmp/standins:$tmp/real" status=0 problems=()
  [ "$sudo" = yes ] && path="$tmp/sudo:$path"
  : >"$tmp/log"
  local command=(./"$what".sh)
  [ "$what" = setup ] && command=(bash -c 'set -euo pipefail; source tools/setup.sh')
  (cd "$tmp/repo" && env -i PATH="$path" HOME="$tmp" STANDIN_LOG="$tmp/log" STANDIN_UID="$uid" \
    STANDIN_MISSING="$missing" STANDIN_APT_FAILS="${fails/no/}" "${extra[@]}" \
    "${command[@]}" >"$tmp/out" 2>"$tmp/err") || status=$?
  [ "$status" = "$want_status" ] || problems+=("exit status $status, expected $want_status")
  [ "$(cat "$tmp/log")" = "$want_calls" ] || problems+=("calls:"$'\n'"$(cat "$tmp/log")"$'\n'"expected:"$'\n'"$want_calls")
  [ ! -s "$tmp/out" ] || problems+=("standard output: $(cat "$tmp/out")")
  if [ -z "$want_err" ]; then
    [ ! -s "$tmp/err" ] || problems+=("standard error: $(cat "$tmp/err")")
  else
    grep -qF -- "$want_err" "$tmp/err" || problems+=("standard error without '$want_err': $(cat "$tmp/err")")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
  else
    echo "$name:"
    printf '  %s\n' "${problems[@]}"
    failures=$((failures + 1))
  fi
}

# Two packages missing and one with only its configuration files left,
# named in the order of the build's list.
missing="libcurl4-openssl-dev libgif-dev libpng-dev=rc"
names="libcurl4-openssl-dev libpng-dev libgif-dev"
update="apt-get update -qq (interactive)"
install="apt-get install -y -qq $names (noninteractive)"
configure="cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo"

run_case "nothing missing" setup 0 no "" no 0 "dpkg-query" ""
run_case "some missing" setup 0 no "$missing" no 0 "dpkg-query
$update
$install" "Installed: $names"
run_case "install fails" setup 0 no "$missing" yes 1 "dpkg-query
$update
$install" "Could not install $names. Install them by hand, then start again: apt-get install $names"
run_case "not root, sudo" setup 1000 yes "$missing" no 0 "dpkg-query
sudo
$update
sudo
$install" "Installed: $names"
run_case "not root, sudo, install fails" setup 1000 yes "$missing" yes 1 "dpkg-query
sudo
$update
sudo
$install" "then start again: sudo apt-get install $names"
run_case "not root, no sudo" setup 1000 no "$missing" no 1 "dpkg-query" \
  "not root, and no sudo here. As root, run: apt-get install $names"
# run.sh and test.sh go on to configure once the packages are in, and stop
# before it when they cannot be.
run_case "run.sh, some missing" run 0 no "$missing" no 3 "dpkg-query
$update
$install
$configure" "Installed: $names"
run_case "run.sh, install fails" run 0 no "$missing" yes 1 "dpkg-query
$update
$install" "Could not install $names."
run_case "test.sh, nothing missing" test 0 no "" no 3 "dpkg-query
$configure" ""
run_case "test.sh, not root, no sudo" test 1000 no "$missing" no 1 "dpkg-query" \
  "As root, run: apt-get install $names"

# KIV_JOBS: anything but a whole number from 1 up stops setup.sh, and so
# run.sh and test.sh, before anything runs; a valid one (leading zeros
# dropped) is the build's job count.
for jobs in abc 0 -2 1.5 " 4" 4x 1000000; do
  run_case "KIV_JOBS='$jobs'" setup 0 no "" no 1 "" \
    "KIV_JOBS must be a whole number from 1 to 999999 (the build and test jobs run at once), not '$jobs'" \
    KIV_JOBS="$jobs"
done
run_case "run.sh, KIV_JOBS=abc" run 0 no "$missing" no 1 "" "KIV_JOBS must be a whole number" KIV_JOBS=abc
run_case "test.sh, KIV_JOBS=0" test 0 no "" no 1 "" "KIV_JOBS must be a whole number" KIV_JOBS=0
run_case "run.sh, KIV_JOBS=08" run 0 no "" no 127 "dpkg-query
$configure
cmake --build build --target kiv -j 8" "Building kiv" KIV_JOBS=08 STANDIN_CMAKE_STATUS=0

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
