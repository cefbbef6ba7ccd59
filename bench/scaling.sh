#!/usr/bin/env bash
# Times the live-data programs at sizes 10^5 to 10^7, kiv beside python3,
# or the programs named: bench/scaling.sh --programs text-sets --sizes
# 25000,50000,100000,200000.
# Usage: bench/scaling.sh [--runs N] [--sizes 100000,1000000,...] [--programs a,b]
set -euo pipefail
source "$(dirname "$0")/prepare.sh"
exec /usr/bin/python3 bench/scaling.py --kiv "$root/build/kiv" --python /usr/bin/python3 "$@"
