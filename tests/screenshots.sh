#!/usr/bin/env bash
# Starts the real desk under Xvfb in a fresh installation, checks the sign-in window's size,
# signs in with Enter and saves pictures of the screen into the build directory.
set -euo pipefail
bin=$1 out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill $desk 2>/dev/null || true; rm -rf "$work"' EXIT
"$bin/app/gatedesk-init" "$work/inst" >/dev/null
cd "$work/inst"
export QT_QPA_PLATFORM=xcb
"$bin/app/gatedesk" & desk=$!

wait_window() { # name -> window id
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

login=$(wait_window '值班员登录') || { echo "no sign-in window"; exit 1; }
sleep 0.5
geometry=$(xdotool getwindowgeometry "$login" | sed -n 's/.*Geometry: //p')
echo "sign-in window: $geometry"
[ "$geometry" = "500x350" ] || { echo "sign-in window is $geometry, not 500x350"; exit 1; }
import -window root "$out/signin.png"

xdotool key --window "$login" Return
main=$(wait_window '来访登记') || { echo "Enter did not sign in"; exit 1; }
sleep 0.5
if xdotool search --onlyvisible --name '值班员登录' >/dev/null 2>&1; then
  echo "the sign-in window is still shown"; exit 1
fi
import -window root "$out/desk.png"
echo "screenshots saved in $out"
