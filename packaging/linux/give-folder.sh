#!/bin/sh
# give-folder.sh FOLDER GROUP: makes an installed program folder ready for the users who run the
# agent. config.ini is made from the sample when there is none (an edited one is never
# touched but for closing it to others). Run as root, the folder and config.ini go to GROUP
# (created when missing): the folder group-writable and set-group-id, so that the program's
# rewrites of config.ini and its self-updates stay in the group, and closed to everyone else.
# Used by `cmake --install` and, with the packaged folder, by the .deb's postinst. Under a
# dpkg that installs into another root (DPKG_ROOT, FOLDER already inside it) the group is that
# installation's, not this system's.
set -eu
folder=$1
group=$2
config=$folder/config.ini
root=${DPKG_ROOT:-}

group_id() {
  if [ -z "$root" ]; then
    getent group "$1" | cut -d: -f3
  elif [ -f "$root/etc/group" ]; then
    awk -F: -v g="$1" '$1 == g { print $3; exit }' "$root/etc/group"
  fi
}

created=""
if [ ! -e "$config" ]; then
  (umask 077 && cp "$folder/config.sample.ini" "$config")
  created=1
fi
# Never readable by everyone: it holds the FTP and 1C:Enterprise passwords.
chmod o-rwx "$config"

if [ "$(id -u)" -ne 0 ]; then
  # An install for oneself: the folder stays the installing user's.
  exit 0
fi

if [ -z "$(group_id "$group")" ]; then
  if [ -z "$root" ]; then groupadd --system "$group"; else groupadd --prefix "$root" --system "$group"; fi
fi
gid=$(group_id "$group")
# An administrator's own choice for the folder, recorded with dpkg-statoverride, is kept.
if ! command -v dpkg-statoverride >/dev/null 2>&1 ||
  ! dpkg-statoverride --list "${folder#"$root"}" >/dev/null 2>&1; then
  chgrp "$gid" "$folder"
  chmod 2770 "$folder"
fi
# A new config.ini, or one that an earlier install left to root's group, goes to the group:
# the program refuses to write a file its user may not write.
if [ -n "$created" ] || [ "$(stat -c %g "$config")" = 0 ]; then
  chgrp "$gid" "$config"
  chmod 0660 "$config"
fi
