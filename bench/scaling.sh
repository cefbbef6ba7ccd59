#!/usr/bin/env bash
# Times the live-data programs and the data operations at sizes 10^5 to 10^7,
# kiv beside python3.
# Usage: bench/scaling.sh [--runs N] [--sizes 100000,1000000,...]
set -euo pipefail
source "$(dirname "$0")/prepare.sh"
exec /usr/bin/python3 bench/scaling.py --kiv "$root/build/kiv" --python /usr/bin/python3 "$@"
