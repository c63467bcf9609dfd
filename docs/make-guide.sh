#!/usr/bin/env bash
# Makes the guide from its sources: runs the test suite's screenshot runs in BUILD (a build with
# tests), copies their pictures into docs/pictures/ as docs/pictures.list names them, renders
# docs/guide.md and docs/guide-console.md to HTML with cmark-gfm, and prints the HTML to an A4 PDF
# with headless Chromium.
#   docs/make-guide.sh BUILD        (GUIDE_RENDER_ONLY=1: the screenshots already in BUILD)
# Writes docs/guide.html (the whole guide), docs/guide-console.html (the console's chapter, which
# visit-server compiles in and serves at /guide) and docs/guide.pdf; all are committed, so that the
# packages and the server are built without a browser or a screenshot run.
set -euo pipefail
build=$(realpath "$1")
docs=$(cd "$(dirname "$0")" && pwd)
shots=$build/screenshots

# The real program under Xvfb first: its signin.png (the whole screen) is then replaced by the
# window's own picture from the widget runs.
# GUIDE_RENDER_ONLY=1 takes the screenshots already there: for a change of the text alone.
if [[ -z ${GUIDE_RENDER_ONLY:-} ]]; then
  (cd "$build" && ctest -R '^Screenshots\.RealProgram$' --output-on-failure)
  (cd "$build" && ctest -R 'Screenshots|^Console\.Browser$' -E '^Screenshots\.RealProgram$' --output-on-failure)
fi

missing=()
while read -r name source crop; do
  [[ -z $name || $name == \#* ]] && continue
  if [[ ! -f $shots/$source ]]; then
    missing+=("$name (from $source)")
    continue
  fi
  if [[ -n ${crop:-} ]]; then
    convert "$shots/$source" -crop "$crop" +repage -strip "$docs/pictures/$name"
  else
    # -strip: no time stamps in the file, so an unchanged window leaves an unchanged picture.
    convert "$shots/$source" -strip "$docs/pictures/$name"
  fi
done <"$docs/pictures.list"

# The sources' hash, written into both pages: the guide's check test compares it with the
# committed sources, so a guide edited without `make guide` is noticed.
stamp=$(cat "$docs/guide.md" "$docs/guide-console.md" "$docs/guide-template.html" | sha256sum | cut -d' ' -f1)
render() { cmark-gfm --extension table --extension autolink "$@"; }
body=$(mktemp)
trap 'rm -f "$body"' EXIT
{ render "$docs/guide.md"; render "$docs/guide-console.md"; } >"$body"
{ sed '/@BODY@/,$d' "$docs/guide-template.html"; cat "$body"; sed '1,/@BODY@/d' "$docs/guide-template.html"
  echo "<!-- sources $stamp -->"; } >"$docs/guide.html"
{ render "$docs/guide-console.md"; echo "<!-- sources $stamp -->"; } >"$docs/guide-console.html"

profile=$(mktemp -d)
chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$profile" \
  --no-pdf-header-footer --print-to-pdf="$docs/guide.pdf" "file://$docs/guide.html" 2>/dev/null
rm -rf "$profile"
echo "guide: $docs/guide.html, $docs/guide.pdf ($(pdfinfo "$docs/guide.pdf" | sed -n 's/^Pages: *//p') pages)"
if ((${#missing[@]})); then
  printf 'no screenshot run made: %s\n' "${missing[@]}"
fi
