#!/usr/bin/env bash
# Passes if each simulation library given exports the C interface and nothing of the standard library or Boost.
set -euo pipefail
for library in "$@"; do
    symbols=$(nm -D --defined-only "$library" | c++filt | cut -d' ' -f3-)
    if ! grep -qx vel_tsi_initialize <<<"$symbols"; then
        echo "$library does not export the C interface"
        exit 1
    fi
    if leaked=$(grep -E '^(([a-z-]+ )+(for|to) )?([^ (<]+ )?(std|boost|__gnu_cxx)::' <<<"$symbols"); then
        printf '%s\n' "$leaked"
        echo "$library exports the above, of the standard library or Boost"
        exit 1
    fi
    echo "$library: $(wc -l <<<"$symbols") symbols"
done
