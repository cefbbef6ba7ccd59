#!/usr/bin/env bash
# kiv under a limit on its address space (ulimit -v) below the 2.5 GB that
# its heap reserves without one: the transcripts of tests/address-limit run
# as usual, with the local HTTP server of http-check.py for the bodies that
# never end. Not for the sanitizer build, whose shadow memory alone takes
# far more address space than any such limit allows.
# Usage: address-limit-check.sh path/to/kiv path/to/python3
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
ulimit -v 3000000
exec "$2" "$here/http-check.py" "$1" "$here/../../tools/run-transcripts.py" "$here/../address-limit"
