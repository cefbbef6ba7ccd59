#!/usr/bin/env bash
# Names the functions in the stack scan's report (KIV_GC_PINS=bytes): reads
# the report on standard input and writes it back with each "in frame N:
# MODULE ADDRESSh" followed by the function and source line that
# addr2line finds there.
# Usage: KIV_GC_PINS=1000000 kiv script.kiv 2>&1 | tools/name-pins.sh
set -euo pipefail
while IFS= read -r line; do
  if [[ $line =~ in\ frame\ [0-9]+:\ ([^ ]+)\ ([0-9A-F]+)h ]]; then
    where=$(addr2line -f -C -e "${BASH_REMATCH[1]}" "0x${BASH_REMATCH[2]}" 2>/dev/null |
      paste -sd ' ' - || true)
    printf '%s\n    %s\n' "$line" "${where:-?}"
  else
    printf '%s\n' "$line"
  fi
done
