# Sourced by run.sh and test.sh (under set -euo pipefail): installs the
# Debian packages the build needs when any is missing and says so on
# standard error; when it cannot, it names them and the command to run by
# hand, and ends the caller with status 1. A machine that has them all pays
# one dpkg-query and sees nothing.
# KIV_JOBS, when set, caps the parallel build and test jobs (default: every
# core; the test runners cap their processes at it too, tools/jobs.py): a
# whole number from 1 to 999999. Any other value ends the caller with
# status 1 at once, saying so, before cmake could take it for an option.
if [ -n "${KIV_JOBS:-}" ] && ! [[ "$KIV_JOBS" =~ ^0*[1-9][0-9]{0,5}$ ]]; then
  echo "KIV_JOBS must be a whole number from 1 to 999999 (the build and test jobs run at once), not '$KIV_JOBS'" >&2
  exit 1
fi
kiv_packages=(g++ cmake ninja-build libgtest-dev python3 libssl-dev zlib1g-dev libcurl4-openssl-dev tmux
  libpng-dev libturbojpeg0-dev libgif-dev libtiff-dev)
# One query for the whole list: a dpkg call per package costs seconds on a
# loaded machine, and run.sh pays this on every start. dpkg-query exits 1
# when any package is not installed (and 127 where there is no dpkg), which
# is an answer here, not a failure: only the lines of installed packages
# ("ii") count.
kiv_installed=" $({ dpkg-query -W -f='${Package}:${db:Status-Abbrev}\n' "${kiv_packages[@]}" 2>/dev/null || true; } \
  | sed -n 's/^\([^:]*\):ii *$/\1/p' | tr '\n' ' ')"
kiv_missing=()
for p in "${kiv_packages[@]}"; do
  [[ "$kiv_installed" == *" $p "* ]] || kiv_missing+=("$p")
done
if [ ${#kiv_missing[@]} -gt 0 ]; then
  echo "Installing the packages the build needs: ${kiv_missing[*]}" >&2
  kiv_sudo=()
  [ "$(id -u)" -eq 0 ] || kiv_sudo=(sudo)
  kiv_by_hand="${kiv_sudo[*]}${kiv_sudo[*]:+ }apt-get install ${kiv_missing[*]}"
  if [ ${#kiv_sudo[@]} -gt 0 ] && ! command -v sudo >/dev/null; then
    echo "Cannot install them: not root, and no sudo here. As root, run: apt-get install ${kiv_missing[*]}" >&2
    exit 1
  fi
  # sudo resets the environment; env sets the variable for apt-get itself. A
  # held dpkg lock, no network or a refused sudo fails update or install.
  if ! { "${kiv_sudo[@]}" apt-get update -qq &&
    "${kiv_sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${kiv_missing[@]}"; }; then
    echo "Could not install ${kiv_missing[*]}. Install them by hand, then start again: $kiv_by_hand" >&2
    exit 1
  fi
  echo "Installed: ${kiv_missing[*]}" >&2
fi
# Leading zeros are dropped: 08 is eight jobs.
kiv_jobs=$((10#${KIV_JOBS:-$(nproc)}))
