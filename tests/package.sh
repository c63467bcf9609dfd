#!/usr/bin/env bash
# The Debian packages made from the build tree, and what they install.
#
#   package.sh build     BINARY_DIR OUT       packs both packages into OUT
#   package.sh lint      OUT                  lintian: no errors; the warnings are printed
#   package.sh validate  OUT                  desktop entry, AppStream metainfo, systemd unit
#   package.sh contents  OUT FIXTURES VERSION files and modes, control fields, maintainer scripts
#   package.sh installed OUT VERSION          unpacked into a throwaway root: the programs run (the
#                                             scanning program too), the launcher makes an
#                                             installation and reuses it
#
# Exits 77 (skipped) where dpkg-deb is missing.
set -uo pipefail
command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg-deb is missing"; exit 77; }

fail() { echo "FAIL: $*"; failed=1; }
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

packages() { # OUT: sets desk and server to the two .deb files, or ends the step
  desk=$(echo "$1"/gatedesk_*.deb) server=$(echo "$1"/visit-server_*.deb)
  [ -f "$desk" ] && [ -f "$server" ] || { echo "FAIL: the packages are not in $1"; exit 1; }
}

build() {
  local bin=$1 out=$2
  rm -rf "$out" && mkdir -p "$out"
  # The man pages, icons and changelogs are quick to make, and a reconfigure may have dropped them.
  cmake --build "$bin" --target gate_package_files >"$out/files.log" 2>&1 || { cat "$out/files.log"; exit 1; }
  cpack --config "$bin/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
  ls "$out"/*.deb
}

unpack() { # OUT: root becomes a throwaway root of this step holding both packages
  packages "$1"
  root=$work/root
  mkdir -p "$root"
  dpkg -x "$desk" "$root" && dpkg -x "$server" "$root" || exit 1
}

lint() {
  local report
  packages "$1"
  report=$(lintian -I --tag-display-limit 0 "$desk" "$server" 2>&1 | grep -v 'running with root privileges')
  [ -n "$report" ] && echo "$report"
  if grep -q '^E:' <<<"$report"; then fail "lintian reports errors"; fi
}

validate() {
  unpack "$1"
  desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop entry"
  appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml || fail "AppStream metainfo"

  if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is missing: the service unit is not verified"
    return
  fi
  # The unit is verified inside the unpacked root, so its program and man page are the packaged ones;
  # the system's targets it is ordered against are borrowed. Any message is a fault, not only a failure.
  cp -n /lib/systemd/system/*.target "$root/lib/systemd/system/"
  local said
  said=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" visit-server.service 2>&1) || fail "systemd-analyze verify"
  [ -z "$said" ] || fail "systemd-analyze verify: $said"
  # Exposure as systemd rates it, 0 (confined) to 10: the confinement must not quietly erode.
  systemd-analyze security --offline=yes --root="$root" --threshold=20 visit-server.service >"$work/security" 2>&1 ||
    { tail -n 3 "$work/security"; fail "the service's exposure is above 2.0"; }
  tail -n 1 "$work/security"
}

contents() {
  local fixtures=$2 version=$3 deb name
  packages "$1"
  for deb in "$desk" "$server"; do
    name=$(dpkg-deb -f "$deb" Package)
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$name: version $(dpkg-deb -f "$deb" Version), not $version"
    # Every entry root's; folders 0755; the files exactly the listed ones with the listed modes.
    dpkg-deb -c "$deb" | awk '$2 != "root/root" { print "owner: " $0 }' | grep . && fail "$name: owner"
    dpkg-deb -c "$deb" | awk '/^d/ && $1 != "drwxr-xr-x" { print "folder mode: " $0 }' | grep . && fail "$name: folder mode"
    dpkg-deb -c "$deb" | awk '!/^d/ { print $1, $6 }' | LC_ALL=C sort -k2 >"$work/$name.contents"
    diff -u "$fixtures/$name.contents" "$work/$name.contents" || fail "$name: contents differ from $fixtures/$name.contents"
  done

  local depends
  # The fonts, display plugins and Qt translations the desk loads at run time, plus what the linker recorded.
  depends=$(dpkg-deb -f "$desk" Depends)
  for need in fonts-arphic-uming fonts-noto-cjk qt6-qpa-plugins qt6-translations-l10n libqt6widgets6 libsqlcipher0 libsane1 \
      libtesseract5; do
    grep -qw -- "$need" <<<"$depends" || fail "gatedesk does not depend on $need: $depends"
  done
  # The card reader's models: recommended, so that a desk without them still installs and runs.
  for model in tesseract-ocr-chi-sim tesseract-ocr-script-hans; do
    grep -qw -- "$model" <<<"$(dpkg-deb -f "$desk" Recommends)" || fail "gatedesk does not recommend $model"
  done
  grep -qw libpq5 <<<"$(dpkg-deb -f "$server" Depends)" || fail "visit-server does not depend on libpq5"

  dpkg-deb -e "$server" "$work/control"
  [ "$(cat "$work/control/conffiles")" = /etc/default/visit-server ] || fail "conffiles: $(cat "$work/control/conffiles")"
  local script
  for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "visit-server: $script missing or not executable"
    sh -n "$work/control/$script" || fail "visit-server: $script is not valid sh"
  done
}

installed() {
  local version=$2
  unpack "$1"
  export LD_LIBRARY_PATH=$root/usr/lib/x86_64-linux-gnu:$root/usr/lib
  unset DISPLAY WAYLAND_DISPLAY GATEDESK_HOME XDG_DATA_HOME

  # The packaged programs run from the unpacked root.
  local said
  said=$("$root/usr/bin/gatedesk" --version) && [ "$said" = "gatedesk $version" ] || fail "gatedesk --version: $said"
  said=$("$root/usr/bin/gatedesk-init" --version) && [ "$said" = "gatedesk-init $version" ] || fail "gatedesk-init --version: $said"
  "$root/usr/bin/gatedesk-init" "$work/inst" >/dev/null || fail "the packaged gatedesk-init"
  [ -f "$work/inst/gdata/ptm.db" ] && [ -f "$work/inst/sysst.ini" ] || fail "gatedesk-init made no installation"
  said=$("$root/usr/bin/gatedesk-read-id" --version) && [ "$said" = "gatedesk-read-id $version" ] ||
    fail "gatedesk-read-id --version: $said"
  said=$("$root/usr/sbin/visit-server" --version) && [ "$said" = "visit-server $version" ] || fail "visit-server --version: $said"
  said=$("$root/usr/sbin/visit-server" --help 2>&1) && grep -q -- '--port' <<<"$said" || fail "visit-server --help: $said"
  serve "$root/usr/sbin/visit-server"

  # The desk's scanning program runs from the package: with no scanner configured it writes its
  # one record for "no device" (N and a zero length) and exits 0.
  local scan=$root/usr/libexec/gatedesk/gatedesk-scan
  mkdir -p "$work/sane" && : >"$work/sane/dll.conf"
  if SANE_CONFIG_DIR=$work/sane "$scan" >"$work/scan.out" 2>"$work/scan.err"; then
    [ "$(od -An -tx1 "$work/scan.out" | tr -d ' \n')" = 4e00000000 ] || fail "gatedesk-scan wrote: $(od -An -c "$work/scan.out")"
  else
    fail "the packaged gatedesk-scan failed: $(cat "$work/scan.err")"
  fi

  launcher "$root"
}

serve() { # the packaged server starts, says where it listens and stops cleanly on SIGTERM
  local line pid
  coproc server { exec "$1" --port 0 --db "$work/visits.db" 2>"$work/server.log"; }
  pid=$server_PID
  if read -r -t 20 line <&"${server[0]}" && [[ $line == "visit-server listening on 127.0.0.1:"* ]]; then
    kill -TERM "$pid"
    wait "$pid" || fail "visit-server stopped with status $?: $(cat "$work/server.log")"
    [ -f "$work/visits.db" ] || fail "visit-server made no database"
  else
    kill -KILL "$pid" 2>/dev/null
    fail "visit-server did not start: $line $(cat "$work/server.log")"
  fi
}

launcher() {
  local root=$1 runs=$work/desk-runs dialogs=$work/dialogs
  # Stand-ins that note what happened: the desk where it was started (the real one would wait for a
  # guard), zenity the dialogs it was asked for (the display is never opened).
  printf '#!/bin/sh\npwd >>"%s"\n' "$runs" >"$root/usr/bin/gatedesk"
  mkdir -p "$work/stand-ins"
  printf '#!/bin/sh\necho "$*" >>"%s"\n' "$dialogs" >"$work/stand-ins/zenity"
  chmod +x "$work/stand-ins/zenity"
  local start=$root/usr/libexec/gatedesk/gatedesk-launcher
  [ -x "$start" ] || { fail "no launcher at $start"; return; }
  [ "$(sed -n 's/^Exec=//p' "$root"/usr/share/applications/*.desktop)" = /usr/libexec/gatedesk/gatedesk-launcher ] ||
    fail "the desktop entry does not start the launcher"

  local session="HOME=$work/home PATH=$work/stand-ins:$PATH DISPLAY=:99"
  # environment beyond the session | where the installation belongs
  local cases=(
    "XDG_DATA_HOME=$work/xdg|$work/xdg/gatedesk"
    "|$work/home/.local/share/gatedesk"
    "XDG_DATA_HOME=$work/xdg GATEDESK_HOME=$work/site/desk|$work/site/desk"
  )
  local c env dir label
  for c in "${cases[@]}"; do
    env="$session ${c%|*}" dir=${c#*|} label=${c%|*}
    : >"$runs"
    : >"$dialogs"
    env $env "$start" 2>/dev/null || fail "[${label:-HOME only}] first start failed"
    [ -f "$dir/gdata/ptm.db" ] || { fail "[${label:-HOME only}] no installation in $dir"; continue; }
    [ "$(stat -c %a "$dir")" = 700 ] || fail "[${label:-HOME only}] $dir is mode $(stat -c %a "$dir"), not 700"
    grep -qz -- '--info .*password' "$dialogs" || fail "[${label:-HOME only}] the first start shows no first password: $(cat "$dialogs")"
    cp "$dir/gdata/ptm.db" "$work/ptm.before"
    : >"$dialogs"
    env $env "$start" 2>"$work/second.err" || fail "[${label:-HOME only}] second start: $(cat "$work/second.err")"
    [ ! -s "$work/second.err" ] && [ ! -s "$dialogs" ] || fail "[${label:-HOME only}] second start said: $(cat "$work/second.err" "$dialogs")"
    cmp -s "$dir/gdata/ptm.db" "$work/ptm.before" || fail "[${label:-HOME only}] the second start touched the installation"
    [ "$(cat "$runs")" = "$(printf '%s\n%s' "$dir" "$dir")" ] || fail "[${label:-HOME only}] the desk ran in: $(cat "$runs")"
  done

  # Without a display the first password goes to standard error.
  env HOME="$work/bare" "$start" 2>"$work/bare.err" && grep -q 'password' "$work/bare.err" ||
    fail "without a display the first start does not tell the first password: $(cat "$work/bare.err")"

  # A folder that cannot be made: the launcher says so, shows an error and starts no desk.
  : >"$runs"
  : >"$dialogs"
  touch "$work/not-a-folder"
  if env $session GATEDESK_HOME="$work/not-a-folder/desk" "$start" 2>"$work/bad.err"; then
    fail "the launcher succeeded without an installation"
  fi
  [ -s "$work/bad.err" ] && grep -qz -- '--error' "$dialogs" || fail "the launcher failed without a message"
  [ ! -s "$runs" ] || fail "the desk was started without an installation"
}

cmd=$1
shift
case $cmd in
  build | lint | validate | contents | installed) "$cmd" "$@" ;;
  *) echo "unknown step $cmd"; exit 2 ;;
esac
exit $failed
