#!/bin/sh
# check_deb.sh BUILD_DIR SOURCE_DIR WORK: makes the .deb with cpack and looks inside: the program
# folder's files and nothing else (no config.ini, which an upgrade would overwrite), a stripped
# executable, the maintainer scripts; then sets an unpacked folder up the way the postinst does.
set -eu
build=$1 source=$2 work=$3
folder=opt/exchange-agent
. "$(dirname "$0")/package_checks.sh"
mode_of() { stat -c '%a %G' "$1"; }

make_package check_deb DEB "$build" "$work"
deb=$(ls "$work"/exchange-agent_*.deb)
echo "check_deb: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort >"$work/files"
printf './%s/%s\n' $folder README.txt $folder config.sample.ini $folder exchange-agent \
  $folder language.ini | sort >"$work/expected"
cmp -s "$work/files" "$work/expected" || fail "unexpected files: $(tr '\n' ' ' <"$work/files")"

dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script"
  sh -n "$work/control/$script" || fail "$script is no valid shell script"
done
grep -q "^Depends:.*libqt6widgets6" "$work/control/control" || fail "no Qt dependency"

dpkg-deb -x "$deb" "$work/root"
exe=$work/root/$folder/exchange-agent
if readelf -S "$exe" | grep -q '\.debug_'; then fail "the executable is not stripped"; fi
echo "check_deb: exchange-agent ($(stat -c %s "$exe") bytes)"
cmp -s "$work/root/$folder/language.ini" "$source/data/language.ini" || fail "language.ini differs"

# The set-up of a real install, on the unpacked folder. Run as root: with a group that exists
# already (no group is created on this machine), as the postinst does with its own.
set_up() { sh "$source/packaging/linux/give-folder.sh" "$work/root/$folder" "$1"; }
config=$work/root/$folder/config.ini
if [ "$(id -u)" -eq 0 ]; then
  group=$(getent group 100 | cut -d: -f1)
  set_up "$group"
  [ "$(mode_of "$work/root/$folder")" = "2770 $group" ] ||
    fail "folder: $(mode_of "$work/root/$folder"), not 2770 $group"
  [ "$(mode_of "$config")" = "660 $group" ] || fail "config.ini: $(mode_of "$config")"
  cmp -s "$config" "$work/root/$folder/config.sample.ini" || fail "config.ini is not the sample"
  printf '[General]\r\nLanguage=en\r\n' >"$config"
  cp "$config" "$work/edited"
  set_up "$group"
  cmp -s "$config" "$work/edited" || fail "an edited config.ini was changed"
  # One that an earlier install left world-readable to root goes to the group.
  chgrp 0 "$config"
  chmod 0644 "$config"
  set_up "$group"
  [ "$(mode_of "$config")" = "660 $group" ] || fail "old config.ini: $(mode_of "$config")"
else
  set_up unused
  case $(stat -c %a "$config") in
    *0) ;;
    *) fail "config.ini is open to others: $(stat -c %a "$config")" ;;
  esac
fi

finish
