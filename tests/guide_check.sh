#!/usr/bin/env bash
# The guide against its pictures and its rendered pages:
# - every picture docs/guide.md or docs/guide-console.md names is in docs/pictures/, and is made
#   by a screenshot run (listed in docs/pictures.list), so `make guide` keeps it true;
# - every picture in docs/pictures/ is named by the guide: a stale one would ship in the package;
# - the committed HTML was rendered from the committed sources (its stamp), and the PDF is there.
#   guide_check.sh DOCS
set -uo pipefail
docs=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

named=$(grep -oh 'pictures/[a-z0-9-]*\.png' "$docs/guide.md" "$docs/guide-console.md" | sed 's|pictures/||' | sort -u)
listed=$(awk '!/^#/ && NF { print $1 }' "$docs/pictures.list" | sort -u)
present=$(cd "$docs/pictures" && ls -1 -- *.png 2>/dev/null | sort -u)
[ -n "$named" ] || fail "the guide names no pictures"

for p in $(comm -23 <(echo "$named") <(echo "$present")); do
  fail "picture $p is named by the guide but missing from docs/pictures/ (make guide makes it from the screenshot runs)"
done
for p in $(comm -13 <(echo "$named") <(echo "$present")); do
  fail "picture docs/pictures/$p is named by neither docs/guide.md nor docs/guide-console.md: remove it, or use it"
done
for p in $(comm -23 <(echo "$named") <(echo "$listed")); do
  fail "picture $p has no screenshot in docs/pictures.list"
done
for p in $(comm -13 <(echo "$named") <(echo "$listed")); do
  fail "docs/pictures.list makes $p, which the guide does not name"
done

stamp=$(cat "$docs/guide.md" "$docs/guide-console.md" "$docs/guide-template.html" | sha256sum | cut -d' ' -f1)
for page in guide.html guide-console.html; do
  grep -q "<!-- sources $stamp -->" "$docs/$page" 2>/dev/null ||
    fail "docs/$page is not the rendering of the guide's sources: run make guide"
done
[ -s "$docs/guide.pdf" ] || fail "docs/guide.pdf is missing: run make guide"

[ $failed = 0 ] && echo "guide: $(echo "$named" | wc -l) pictures, all present and named"
exit $failed
