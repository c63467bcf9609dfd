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
# A listed person, for the stop box at "登记".
sqlcipher gdata/black.db >/dev/null <<'SQL'
PRAGMA key='pine-elk'; PRAGMA cipher_page_size=4096;
INSERT INTO black (Number, Name, Plate, Reason, AddedBy, AddedOn, ValidUntil, NumberKey, NameKey)
VALUES ('110101199003070038', '张三', '京A12345', '冒用他人证件', 'qocmswgp', '2026-12-01', '', '110101199003070038', '张三');
SQL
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

# The listed number typed into "证件号码" and "登记" pressed: the stop box.
xdotool mousemove --window "$main" 228 318 click 1
xdotool type --delay 20 110101199003070038
xdotool mousemove --window "$main" 371 541 click 1
stop=$(wait_window '门卫来访登记') || { echo "no stop box"; exit 1; }
sleep 0.5
import -window root "$out/blocklist-stop.png"
echo "screenshots saved in $out"
