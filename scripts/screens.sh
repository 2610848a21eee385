#!/usr/bin/env bash
# Renders every form of the client and its plug-ins to PNG, English and Chinese, under Xvfb (a real X
# server: window frames, fonts and charts as an operator sees them), with data from a real hub and a
# seeded private MariaDB, and the server console's windows and pages (offscreen, into console/); then
# reports the forms not drawn against client/shell/form_classes.txt, and form classes of the sources
# that the list lacks; exits 1 on either. ctest runs it (label "screens").
#   scripts/screens.sh [output folder]          (default build/screens)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
OUT=$(realpath -m "${1:-$QARV_BUILD/screens}")
PROGRAM=$QARV_BUILD/bench/client/screens_hub
CONSOLE=$QARV_ROOT/bin/console_screens
for p in "$PROGRAM" "$CONSOLE"; do
  [ -x "$p" ] || die "build first: $p is missing"
done
command -v xvfb-run >/dev/null || die "xvfb-run is missing: run scripts/setup.sh"
rm -rf "$OUT"
mkdir -p "$OUT"
say "rendering into $OUT"
xvfb-run -a -s "-screen 0 1920x1080x24" "$PROGRAM" "$OUT" >"$OUT/run.log" 2>&1 \
  || { tail -n 40 "$OUT/run.log" >&2; die "the screens run failed (whole log: $OUT/run.log)"; }
# The server console's windows and pages, English and Chinese, into console/ (it starts no server).
for lang in 1033 2052; do
  (cd "$QARV_ROOT/bin" && "$CONSOLE" "$OUT/console" "$lang") >>"$OUT/console.log" 2>&1 \
    || { tail -n 40 "$OUT/console.log" >&2; die "the console's screens run failed (log: $OUT/console.log)"; }
done
say "$(find "$OUT" -name '*.png' | wc -l) pictures"

LIST=$QARV_SRC/client/shell/form_classes.txt
listed() { grep -v '^[#-]' "$LIST" | sed '/^$/d' | sort -u; }
status=0
for lang in en zh; do
  missing=$(comm -23 <(listed) <(sort -u "$OUT/forms_$lang.txt"))
  if [ -n "$missing" ]; then
    say "forms not drawn ($lang):"; printf '  %s\n' $missing >&2; status=1
  fi
done
# Form classes of the sources (headers of the client, the plug-ins and the platform's forms) that the
# list neither names nor marks as a base ("-Name").
found=$(cd "$QARV_SRC" && grep -rhoE '^class T[A-Za-z0-9_]+(Form|From|Fields)( final)? : public' \
          client plugins platform --include='*.h' | awk '{print $2}' | sort -u)
known=$( (listed; grep '^-' "$LIST" | cut -c2-) | sort -u)
unlisted=$(comm -23 <(printf '%s\n' $found) <(printf '%s\n' $known))
if [ -n "$unlisted" ]; then
  say "form classes missing from $LIST:"; printf '  %s\n' $unlisted >&2; status=1
fi
[ $status = 0 ] && say "every listed form drawn in both languages"
exit $status
