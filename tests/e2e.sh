#!/usr/bin/env bash
# End-to-end run of the real desk under Xvfb, driven only from outside: the mouse at the controls'
# places in each window (relative to the window's position on the screen), typed text and keys.
# Signs in, registers two visitors, marks one as gone, saves both, changes shift, signs in again,
# runs a visit query for today in the query window, closes it and leaves through the exit symbol;
# then reads the three tables (and the visit-list journal kept in the visits file) with the sqlcipher shell.
#
#   e2e.sh BINARY_DIR SCREENSHOT_DIR      (run under xvfb-run)
set -uo pipefail
bin=$1 out=$2
mkdir -p "$out"
rm -f "$out"/e2e-*.png
work=$(mktemp -d)
inst=$work/inst
desk=
watchdog=
step=0
limit=${E2E_TIME_LIMIT:-90}

cleanup() {
  [ -n "$desk" ] && kill -9 "$desk" 2>/dev/null
  [ -n "$watchdog" ] && kill "$watchdog" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "FAIL: the run took longer than ${limit} s"; exit 1' TERM

shot() { # name: the whole screen into e2e-NN-name.png
  step=$((step + 1))
  import -window root "$out/$(printf 'e2e-%02d-%s.png' "$step" "$1")" 2>/dev/null || true
}

fail() {
  echo "FAIL: $*"
  shot failure
  exit 1
}

# Takes a part of a window (geometry WxH+X+Y) into a picture; a picture that cannot be taken ends the run.
grab() { # window geometry file
  import -window "$1" -crop "$2" +repage "$3" 2>"$work/import.log" || fail "import could not take $3: $(cat "$work/import.log")"
}

# Sets `pixels` to the number of pixels in which two pictures differ; compare's own failure ends the run.
pixels=
count_differing() { # file file
  local out rc
  out=$(compare -metric AE "$1" "$2" null: 2>&1); rc=$?
  # 0: alike, 1: different; anything else is an error and the number it printed means nothing.
  [ "$rc" -le 1 ] && [[ "$out" =~ ^[0-9.e+]+ ]] || fail "compare could not compare $1 and $2 (status $rc): $out"
  pixels=${out%% *}
}

# The days of the run so far as an extended regex: a run that passes midnight has rows of either.
days() { echo "($first_day|$(date +%F))"; }

desk_alive() { [ -n "$desk" ] && kill -0 "$desk" 2>/dev/null; }

visible() { # title -> window id of a visible window with exactly that title
  local id
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    echo "$id"; return 0
  done
  return 1
}

wait_window() { # title [tenths of a second] -> window id
  local i id
  for ((i = 0; i < ${2:-100}; i++)); do
    id=$(visible "$1") && { sleep 0.3; echo "$id"; return 0; }
    desk_alive || return 1
    sleep 0.1
  done
  return 1
}

wait_gone() { # title [tenths of a second]
  local i
  for ((i = 0; i < ${2:-100}; i++)); do
    visible "$1" >/dev/null || return 0
    sleep 0.1
  done
  return 1
}

origin() { # window id -> "X Y" of its top left corner on the screen
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y"
}

size() { # window id -> WIDTHxHEIGHT
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "${WIDTH}x${HEIGHT}"
}

click() { # window x y [button]: x, y in the window's coordinates
  local o
  read -r -a o <<<"$(origin "$1")"
  # (no --sync: it waits for a movement, and there is none when the pointer is already there)
  xdotool mousemove $((o[0] + $2)) $((o[1] + $3))
  sleep 0.1
  xdotool click "${4:-1}"
  sleep 0.3
}

sql() { # table stem, statement -> rows, fields separated by |
  printf "PRAGMA key='pine-elk';\nPRAGMA cipher_page_size=4096;\n%s\n" "$2" |
    sqlcipher -batch -noheader -separator '|' "$inst/gdata/$1.db" 2>&1
}

journal() { # the visit list as the journal holds it: one entry a line
  [ -n "$(sql guestmg "SELECT name FROM sqlite_master WHERE name='visitlist';")" ] || return 0
  sql guestmg "SELECT texts FROM visitlist ORDER BY pos;"
}

expect_eq() { # what, expected, actual
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
  echo "ok [${SECONDS}s]: $1"
}

expect_match() { # what, extended regex, actual
  [[ "$3" =~ $2 ]] || fail "$1: [$3] does not match /$2/"
  echo "ok [${SECONDS}s]: $1"
}

wait_journal() { # what, extended regex the whole journal must match
  local i j
  for ((i = 0; i < 30; i++)); do
    j=$(journal | tr '\n' '~')
    [[ "$j" =~ $2 ]] && { echo "ok [${SECONDS}s]: $1"; return 0; }
    sleep 0.1
  done
  fail "$1: the visit list is [$j]"
}

# ---- A fresh installation, and the desk started in it ----

"$bin/app/gatedesk-init" "$inst" >/dev/null || fail "gatedesk-init"
cd "$inst" || fail "no installation"
export QT_QPA_PLATFORM=xcb
first_day=$(date +%F)
"$bin/app/gatedesk" >"$work/desk.log" 2>&1 & desk=$!
# Bound the whole run: the watchdog ends the desk and this script, whose exit trap cleans up.
( sleep "$limit"; kill -9 "$desk"; kill -TERM $$ ) >/dev/null 2>&1 & watchdog=$!

login=$(wait_window '值班员登录') || fail "no sign-in window"
expect_eq "sign-in window size" 500x350 "$(size "$login")"
shot signin

# ---- Sign in with the filled-in account (Enter) ----

xdotool key --window "$login" Return
main=$(wait_window '来访登记') || fail "Enter did not sign in"
wait_gone '值班员登录' 20 || fail "the sign-in window is still shown"
expect_eq "registration window size" 800x600 "$(size "$main")"
shot desk

# ---- Register two visitors: a name into 访客姓名 (Edit2), then 登记 (SpeedButton2) ----

register() { # name [organisation]
  if [ -n "${2:-}" ]; then
    click "$main" 100 230       # Edit3 (访客单位) at 32,220
    xdotool type --delay 40 "$2"
  fi
  click "$main" 60 273          # Edit2 at 33,263
  xdotool type --delay 40 "$1"
  sleep 0.2
  click "$main" 371 541         # SpeedButton2 at 336,529, 70 x 24
}

register Alice 'East Works'    # (xdotool types Chinese through a briefly rebound key, and the desk
                               # now and then reads the key before the binding: ASCII text only)
wait_journal "first visitor in the visit list" '^\["访客姓名:Alice","流水号:[0-9-]{19}","日期:'"$(days)"'","访客性别:男","访客单位:East Works",[^~]*"离开时间:未离开","证件图片:"\]~$'
register Bob
wait_journal "second visitor after the first" '^\["访客姓名:Alice",[^~]*~\["访客姓名:Bob",[^~]*"离开时间:未离开","证件图片:"\]~$'
shot registered

# ---- Mark Bob as gone: select his entry (second row), right-click, "访客离开" ----
# The tree view is at 448,160; entries are added collapsed, one row each.

# The entry menu opens with its top left corner at the pointer; its items lie at these heights
# below it (measured on the screenshots): 访客离开, 重新打印, (line), 保存(本地), (line), 提交(服务器), (line), 删除登记.
menu_item() { # 0 = 访客离开, 2 = 保存(本地): clicked where the menu opened at the pointer
  local -a offsets=(10 33 58 83 108)
  xdotool mousemove_relative 60 "${offsets[$1]}"
  sleep 0.2
  xdotool click 1
  sleep 0.3
}

row_y() { echo $((160 + 8 + $1 * 15)); }   # rows of 15 pixels

click "$main" 520 "$(row_y 1)"        # select Bob
click "$main" 520 "$(row_y 1)" 3      # the entry menu at the pointer
shot entry-menu
menu_item 0                           # 访客离开
wait_journal "Bob marked as gone, Alice not" '^\["访客姓名:Alice",[^~]*"离开时间:未离开",[^~]*~\["访客姓名:Bob",[^~]*"离开时间:[0-2][0-9]:[0-5][0-9]:[0-5][0-9]","证件图片:"\]~$'
shot gone

# ---- Save both: each time the first row, menu item 保存(本地) (third item, past a separator) ----

for who in Alice Bob; do
  click "$main" 520 "$(row_y 0)"
  click "$main" 520 "$(row_y 0)" 3
  menu_item 2                         # 保存(本地)
  if [ "$who" = Alice ]; then
    wait_journal "Alice saved, Bob left in the list" '^\["访客姓名:Bob",[^~]*~$'
  else
    wait_journal "Bob saved, the list empty" '^$'
  fi
done
expect_eq "two visits stored" 2 "$(sql guestmg 'SELECT count(*) FROM guestmg;')"
shot saved

# ---- Change shift (换班, SpeedButton3 at 512,96), then sign in again ----

# First a note in the duty memo (Memo2 at 448,448): the shift change's row carries it.
click "$main" 600 500
xdotool type --delay 40 'gate B closed'
click "$main" 542 108
login=$(wait_window '值班员登录') || fail "换班 did not show the sign-in window"
wait_gone '来访登记' 20 || fail "the registration window is still shown after 换班"
expect_match "duty-log row of the shift change, with the memo" "^$(days)\|qocmswgp\|gate B closed$" \
  "$(sql logs 'SELECT Ad, An, "As" FROM logs;')"
shot shift-change

xdotool key --window "$login" Return
main=$(wait_window '来访登记') || fail "no second sign-in"
wait_gone '值班员登录' 20 || fail "the sign-in window is still shown after the second sign-in"
shot desk-again

# ---- The query window (查询, SpeedButton4 at 576,96): a visit query for today ----

click "$main" 606 108
query=$(wait_window '登记查询') || fail "查询 did not open the query window"
# Each window's title is its own caption, with nothing appended.
expect_eq "sign-in window title" 值班员登录 "$(xdotool getwindowname "$login")"
expect_eq "registration window title" 来访登记 "$(xdotool getwindowname "$main")"
expect_eq "query window title" 登记查询 "$(xdotool getwindowname "$query")"
expect_eq "query window size" 768x610 "$(size "$query")"
shot query-open
tree_before=$work/tree-before.png
grab "$query" 274x265+31+160 "$tree_before"
click "$query" 608 104                # SpeedButton1 "查询" at 584,92, 49 x 24
sleep 0.3
tree_after=$work/tree-after.png
grab "$query" 274x265+31+160 "$tree_after"
count_differing "$tree_before" "$tree_after"; changed=$pixels
[ "$changed" != 0 ] || fail "the query put nothing into the result tree"
echo "ok: the query filled the result tree ($changed pixels changed)"
shot query-result

# The first record node (来访记录0): its visit is shown in the record panel.
click "$query" 80 171
box=$work/name-box.png                # Edit2 of the record panel (访客姓名) at 328+152, 160+102
grab "$query" 61x17+482+264 "$box"
colours=$(convert "$box" -format %k info: 2>/dev/null)
[ "${colours:-1}" -gt 2 ] || fail "the record panel shows no visitor's name"
echo "ok: the record panel shows a visit ($colours colours in the name box)"
shot query-shown
click "$query" 80 193                 # the second record node (来访记录1), one row below
box2=$work/name-box-2.png
grab "$query" 61x17+482+264 "$box2"
count_differing "$box" "$box2"; differ=$pixels
[ "$differ" != 0 ] || fail "choosing the second record node left the visitor's name as it was"
echo "ok: the second record node shows another visitor ($differ pixels changed in the name box)"
shot query-shown-2

xdotool key --window "$query" Escape 2>/dev/null
wait_gone '登记查询' 30 || fail "Escape did not close the query window"
main=$(visible '来访登记') || fail "the registration window is gone after the query"

# ---- Leave through the exit symbol (767..791, 5..35): the list is empty, so no question ----

click "$main" 779 20
for ((i = 0; i < 100; i++)); do desk_alive || break; sleep 0.1; done
desk_alive && fail "the desk still runs after the exit symbol"
wait "$desk"; rc=$?
desk=
expect_eq "the desk's exit status" 0 "$rc"

# ---- The tables afterwards ----

visits=$(sql guestmg 'SELECT Guestname, Guestaddr, Vdate, Leavetime, Guardname, Vid, Cometime, Picfname FROM guestmg ORDER BY rowid;')
echo "$visits"
mapfile -t rows <<<"$visits"
expect_eq "rows in guestmg" 2 "${#rows[@]}"
t='[0-2][0-9]:[0-5][0-9]:[0-5][0-9]'
today=$(days)
expect_match "Alice's visit: not gone, saved by qocmswgp" \
  "^Alice\|East Works\|$today\|未离开\|qocmswgp\|$today-[0-9]{2}-[0-9]{2}-[0-9]{2}\|$t\|P[0-9]+$" "${rows[0]}"
expect_match "Bob's visit: a leaving time, saved by qocmswgp" \
  "^Bob\|\|$today\|$t\|qocmswgp\|$today-[0-9]{2}-[0-9]{2}-[0-9]{2}\|$t\|P[0-9]+$" "${rows[1]}"

duty=$(sql logs 'SELECT Ad, At, An, "As" FROM logs ORDER BY rowid;')
echo "$duty"
mapfile -t rows <<<"$duty"
expect_eq "rows in logs (shift change, exit)" 2 "${#rows[@]}"
expect_match "duty-log row of the shift change" "^$today\|$t\|qocmswgp\|gate B closed$" "${rows[0]}"
expect_match "duty-log row of the exit: the sign-in emptied the memo" "^$today\|$t\|qocmswgp\|$" "${rows[1]}"

[ -n "$(journal)" ] && fail "the visit-list journal still holds entries after a deliberate end"
echo "ok: the journal is empty after the exit symbol"
for db in ptm guestmg logs; do
  expect_eq "integrity of $db" ok "$(sql "$db" 'PRAGMA integrity_check;')"
done
echo "PASS: end-to-end run; screenshots in $out"
