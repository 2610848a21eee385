# Shared shell helpers for the set-up, database and run scripts.
QARV_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QARV_BUILD=${QARV_BUILD:-$QARV_SRC/build}
QARV_ROOT=${QARV_ROOT:-$QARV_BUILD/root}

say() { printf '[qarv] %s\n' "$*" >&2; }
die() { printf '[qarv] error: %s\n' "$*" >&2; exit 1; }

# ini_get FILE SECTION KEY DEFAULT
ini_get() {
  local v
  v=$(awk -v s="[$2]" -v k="$3" '
    /^[ \t]*\[/ { sec=$0; gsub(/[ \t\r]/, "", sec); next }
    sec==s { line=$0; sub(/\r$/, "", line); p=index(line, "=");
             if (p>0) { key=substr(line,1,p-1); gsub(/^[ \t]+|[ \t]+$/, "", key);
                        if (key==k) { val=substr(line,p+1); gsub(/^[ \t]+|[ \t]+$/, "", val); print val; exit } } }
  ' "$1" 2>/dev/null)
  printf '%s' "${v:-$4}"
}

# ini_set FILE SECTION KEY VALUE: replaces the key, or adds it (and the section) when missing.
ini_set() {
  local tmp="$1.tmp.$$"
  awk -v s="[$2]" -v k="$3" -v v="$4" '
    function flush() { if (insec && !done) { print k "=" v; done=1 } }
    /^[ \t]*\[/ { hdr=$0; gsub(/[ \t\r]/, "", hdr); if (insec) flush(); insec=(hdr==s); if (insec) seen=1; print; next }
    insec { line=$0; p=index(line, "=");
            if (p>0) { key=substr(line,1,p-1); gsub(/^[ \t]+|[ \t]+$/, "", key);
                       if (key==k) { if (!done) print k "=" v; done=1; next } } }
    { print }
    END { if (insec) flush(); if (!seen) { print ""; print s; print k "=" v } }
  ' "$1" > "$tmp" && mv "$tmp" "$1"
}

# port_open HOST PORT: whether a TCP connection opens within 3 s (bash's /dev/tcp).
port_open() { timeout 3 bash -c "exec 3<>/dev/tcp/$1/$2" 2>/dev/null; }
