#!/bin/sh
# No program or library may look for shared libraries relative to the folder a user starts it
# from: every RPATH and RUNPATH entry of every ELF file under the given folders is an absolute
# folder or one relative to the file itself ($ORIGIN), and so is every library it needs by a
# path (a NEEDED entry with a slash, which the loader opens as it stands). The loader reads an
# empty entry, ".", or any other relative entry as relative to the current folder.
#   check_runpaths.sh DIR...
set -eu
report=$(mktemp)
trap 'rm -f "$report"' EXIT
for dir in "$@"; do
    # The suite's Wine prefix is the tests' own, not something the build writes.
    find "$dir" -path "$dir/wine" -prune -o -type f -size +0 -print
done | while IFS= read -r file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p')
    needed=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\/.*\)\]$/\1/p')
    # An entry per line; an empty line is an empty entry (a leading, trailing or doubled colon).
    # $ORIGIN is the loader's word, matched as written, not a variable of this script.
    # shellcheck disable=SC2016
    if [ -n "$paths" ] && printf '%s\n' "$paths" | tr ':' '\n' | grep -qvE '^(/|\$ORIGIN(/|$)|\$\{ORIGIN\}(/|$))'; then
        echo "FAIL $file has the search path '$paths'"
    elif [ -n "$needed" ] && printf '%s\n' "$needed" | grep -qvE '^(/|\$ORIGIN/|\$\{ORIGIN\}/)'; then
        echo "FAIL $file needs a library by the relative path '$needed'"
    else
        echo "OK $file"
    fi
done >"$report"
checked=$(grep -c . "$report" || true)
[ "$checked" -gt 0 ] || { echo "FAIL: no ELF file under $*" >&2; exit 1; }
if grep '^FAIL' "$report" >&2; then exit 1; fi
echo "$checked ELF files, none searches a relative folder"
