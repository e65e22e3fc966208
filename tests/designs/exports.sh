#!/usr/bin/env bash
# Passes if each simulation library given exports the C interface and nothing of the standard library or Boost: no
# symbol whose owner, as the compiler mangles it, is std, __gnu_cxx or boost, whatever the types it works on.
set -euo pipefail
readonly foreign='^_Z(T[VISTC]|GV|Th[^_]*_|Tv[^_]*_[^_]*_)?N?[KVRO]*(S[tabsiod]|9__gnu_cxx|5boost)'
for library in "$@"; do
    symbols=$(nm -D --defined-only "$library" | cut -d' ' -f3-)
    if ! grep -qx vel_tsi_initialize <<<"$symbols"; then
        echo "$library does not export the C interface"
        exit 1
    fi
    if leaked=$(grep -E "$foreign" <<<"$symbols"); then
        c++filt <<<"$leaked"
        echo "$library exports the above, of the standard library or Boost"
        exit 1
    fi
    echo "$library: $(wc -l <<<"$symbols") symbols"
done
