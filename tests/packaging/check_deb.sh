#!/bin/sh
# check_deb.sh BUILD_DIR SOURCE_DIR WORK: makes the .deb with cpack and looks inside: the program
# folder's files and nothing else (no config.ini, which an upgrade would overwrite), the key
# reference under /usr/share/doc, a stripped executable, the maintainer scripts. Then the
# package's life as an administrator lives it, with the real dpkg but into an installation root
# of its own under WORK (DPKG_ROOT; this system's packages, groups and /opt stay untouched):
# install, a run of the installed program, upgrade, reinstall, remove and purge.
set -eu
build=$1 source=$2 work=$3
folder=opt/exchange-agent
docs=usr/share/doc/exchange-agent
. "$(dirname "$0")/package_checks.sh"
mode_of() { stat -c '%a %g' "$1"; }

make_package check_deb DEB "$build" "$work"
deb=$(ls "$work"/exchange-agent_*.deb)
echo "check_deb: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort >"$work/files"
printf './%s\n' $folder/README.txt $folder/config.sample.ini $folder/exchange-agent \
  $folder/language.ini $folder/updates-by-package $docs/config-keys.txt | sort >"$work/expected"
cmp -s "$work/files" "$work/expected" || fail "unexpected files: $(tr '\n' ' ' <"$work/files")"

dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script"
  sh -n "$work/control/$script" || fail "$script is no valid shell script"
done
grep -q "^Depends:.*libqt6widgets6" "$work/control/control" || fail "no Qt dependency"
grep -qx "Recommends: network-manager" "$work/control/control" || fail "no Recommends: network-manager"

dpkg-deb -x "$deb" "$work/unpacked"
exe=$work/unpacked/$folder/exchange-agent
if readelf -S "$exe" | grep -q '\.debug_'; then fail "the executable is not stripped"; fi
echo "check_deb: exchange-agent ($(stat -c %s "$exe") bytes)"
cmp -s "$work/unpacked/$folder/language.ini" "$source/data/language.ini" || fail "language.ini differs"
# The sample is the Linux one, and whatever document it or the read-me names is in the package.
sample=$work/unpacked/$folder/config.sample.ini
grep -q "ToFile=exchange-agent.updated" "$sample" || fail "the sample is not the Linux one"
for doc in $(grep -oh '[A-Za-z0-9_-]*\.\(txt\|md\)' "$sample" "$work/unpacked/$folder/README.txt" | sort -u); do
  grep -q "/$doc\$" "$work/files" || fail "the sample or README.txt names $doc, which is not shipped"
done

# --- The package's life, in an installation root of its own. ---
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
: >"$root/etc/group"
: >"$root/etc/gshadow"
installed=$root/$folder
config=$installed/config.ini
# The system's dependencies are not in the new root: they are this machine's, not checked here.
as_root=""
[ "$(id -u)" -eq 0 ] || as_root="--force-not-root"
dpkg_in_root() {
  dpkg --root="$root" --force-script-chrootless --force-depends $as_root --log="$work/dpkg.log" \
    "$@" >>"$work/dpkg.out" 2>&1 || {
    cat "$work/dpkg.out" >&2
    fail "dpkg $*"
  }
}
unchanged_files() {  # what dpkg -V says, nothing for an untouched install
  verify=$(dpkg --root="$root" -V exchange-agent 2>&1) || true
  [ -z "$verify" ] || fail "$1: dpkg -V reports: $verify"
}

dpkg_in_root -i "$deb"
for f in exchange-agent language.ini config.sample.ini README.txt updates-by-package config.ini; do
  [ -f "$installed/$f" ] || fail "install: no $folder/$f"
done
[ -f "$root/$docs/config-keys.txt" ] || fail "install: no $docs/config-keys.txt"
cmp -s "$config" "$installed/config.sample.ini" || fail "install: config.ini is not the sample"
if [ "$(id -u)" -eq 0 ]; then
  gid=$(awk -F: '$1 == "exchange-agent" { print $3 }' "$root/etc/group")
  [ -n "$gid" ] || fail "install: no group exchange-agent in the installation's /etc/group"
  getent group exchange-agent >/dev/null && echo "check_deb: (this system has its own group exchange-agent)"
  [ "$(mode_of "$installed")" = "2770 $gid" ] || fail "install: folder $(mode_of "$installed")"
  [ "$(mode_of "$config")" = "660 $gid" ] || fail "install: config.ini $(mode_of "$config")"
else
  case $(stat -c %a "$config") in *0) ;; *) fail "install: config.ini is open to others" ;; esac
fi
unchanged_files install

# The installed program, run as a scheduler runs it (from /, offscreen): its folder is the
# package's, so it leaves [AutoUpdate] alone and says so once; nothing it owns changes.
may_ping() {
  [ "$(id -u)" = 0 ] && return 0
  read -r low high </proc/sys/net/ipv4/ping_group_range || return 1
  for g in $(id -G); do [ "$g" -ge "$low" ] && [ "$g" -le "$high" ] && return 0; done
  return 1
}
printf '[General]\nLanguage=en\nPingHost=127.0.0.1\nLogFile=exchange-agent.log\nCloseWhenDone=1\n[AutoUpdate]\nSectionName=Agent\nRemoteSystem=127.0.0.1:1\nFromFile=/agent/exchange-agent\nToFile=exchange-agent.updated\nNeedLoad=1\n' >"$config"
if may_ping; then
  (cd / && QT_QPA_PLATFORM=offscreen timeout 60 "$installed/exchange-agent") >"$work/run.out" 2>&1 ||
    fail "the installed program ended with $?: $(cat "$work/run.out")"
  by_package=$(tr -d '\r' <"$installed/language.ini" |
    awk -F= '/^\[en\]/ {en = 1} en && $1 == "UpdatesByPackage" { print $2; exit }')
  [ "$(grep -cFx -- "$by_package" "$work/run.out")" = 1 ] ||
    fail "the run did not say once that updates come with the package: $(cat "$work/run.out")"
  if grep -q "Agent\|127.0.0.1:1" "$work/run.out"; then fail "the run tried [AutoUpdate]"; fi
  [ -f "$installed/exchange-agent.log" ] || fail "the run left no LogFile in its folder"
else
  echo "check_deb: no ICMP permission here: the run of the installed program is left out"
  : >"$installed/exchange-agent.log"
fi
unchanged_files "after a run"

# Upgrade (the same package under a higher version) and reinstall: the edited config.ini stays,
# the files are the package's again.
dpkg-deb -R "$deb" "$work/next"
sed -i 's/^Version: .*/&.1/' "$work/next/DEBIAN/control"
dpkg-deb -b "$work/next" "$work/exchange-agent-next.deb" >/dev/null
printf '; edited\n' >>"$config"
cp "$config" "$work/edited"
for step in upgrade reinstall; do
  # Before the reinstall: a config.ini that an earlier install left to root, readable by all.
  [ $step = reinstall ] && [ "$(id -u)" -eq 0 ] && chgrp 0 "$config" && chmod 0644 "$config"
  dpkg_in_root -i "$work/exchange-agent-next.deb"
  cmp -s "$config" "$work/edited" || fail "$step: the edited config.ini was changed"
  if [ "$(id -u)" -eq 0 ]; then
    [ "$(mode_of "$config")" = "660 $gid" ] || fail "$step: config.ini $(mode_of "$config")"
  fi
  [ -f "$installed/updates-by-package" ] || fail "$step: the folder is no longer the package's"
  unchanged_files "$step"
done
grep -q "^Version: .*\.1$" "$root/var/lib/dpkg/status" || fail "the upgrade did not take"

# What the program leaves in its folder, a purge takes; a removal keeps it.
sed -i 's/^\[General\]$/&\nRunReport=run-report.jsonl/' "$config"
left="exchange-agent.log exchange-agent.log.1 run-report.jsonl run-report.jsonl.1 shop.zip.part
  shop.zip.part.info exchange-agent.updated exchange-agent.updated.sig ~config.ini.0123abcd.tmp"
for f in $left; do : >"$installed/$f"; done
dpkg_in_root -r exchange-agent
[ ! -e "$installed/exchange-agent" ] || fail "remove: the program is still there"
for f in config.ini $left; do [ -e "$installed/$f" ] || fail "remove: $f was taken"; done
dpkg_in_root -P exchange-agent
[ ! -e "$installed" ] || fail "purge: left $(ls -A "$installed" | tr '\n' ' ')"
[ ! -e "$root/$docs" ] || fail "purge: $docs is still there"

finish
