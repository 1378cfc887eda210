#!/usr/bin/env bash
# Refuses a build whose linked programs or libraries hold a frame description (FDE) of zero length.
# Usage: scripts/check-frames.sh BUILD_DIR...
#
# The unwinder finds the frame of a throwing function through the binary search table of
# .eh_frame_hdr. An empty entry at the address where a function's code begins (lld 14 writes one for
# an empty .cold part that GCC split off a function) is found instead of the function's own, holds
# no frame, and the exception ends the process in std::terminate however many handlers wait for it.
# Prints each such file with its count and the first address, and exits 1 when there is any.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 BUILD_DIR..." >&2; exit 2; }

# Prints FILE when it is a linked ELF file: an executable or a shared object (e_type 2 or 3).
linked_elf() {
  [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = "177ELF" ] || return 0
  case "$(od -An -tu1 -j16 -N1 "$1" | tr -d ' ')" in 2 | 3) echo "$1" ;; esac
}
export -f linked_elf

# Prints "FILE COUNT FIRST_PC" for a file with empty frame descriptions.
empty_frames() {
  readelf --debug-dump=frames "$1" 2>/dev/null |
    awk -v file="$1" '
      / FDE cie=/ && match($0, /pc=[0-9a-f]+\.\.[0-9a-f]+$/) {
        split(substr($0, RSTART + 3), range, /\.\./)
        # As strings: "00000000000e3030" would compare as the number 0.
        if (range[1] "" == range[2] "" && count++ == 0) first = range[1]
      }
      END { if (count) print file, count, first }'
}
export -f empty_frames

files=$(find "$@" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0 |
  xargs -0 -r -n 64 -P "$(nproc)" bash -c 'for f; do linked_elf "$f"; done' _)
[ -n "$files" ] || { echo "check-frames: no linked files under $*" >&2; exit 2; }
found=$(printf '%s\n' "$files" | xargs -r -d '\n' -n 8 -P "$(nproc)" \
  bash -c 'for f; do empty_frames "$f"; done' _ | sort)
checked=$(printf '%s\n' "$files" | wc -l)
if [ -n "$found" ]; then
  printf '%s\n' "$found" | while read -r file count first; do
    echo "check-frames: $file: $count frame description(s) of zero length (first at pc $first):" \
      "an exception thrown near it ends the process"
  done
  echo "check-frames: $(printf '%s\n' "$found" | wc -l) of $checked linked files fail" >&2
  exit 1
fi
echo "check-frames: $checked linked files, none with a frame description of zero length"
