# Checks shared by the end-to-end scripts (sourced; $language must name the catalog).
# Failures are counted, not fatal, so one run reports everything that is wrong.

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The value of a key in an INI file (sections and keys in any letter case, CR LF or LF).
ini() {
  awk -v section="$2" -v key="$3" '
    { sub(/\r$/, "") }
    /^\[/ { inside = (tolower($0) == "[" tolower(section) "]"); next }
    inside && index($0, "=") {
      k = substr($0, 1, index($0, "=") - 1)
      if (tolower(k) == tolower(key)) { print substr($0, index($0, "=") + 1); exit }
    }' "$1"
}
message() { ini "$language" en "$1"; }

expect_value() {  # file, section, key, value
  actual=$(ini "$1" "$2" "$3")
  [ "$actual" = "$4" ] || fail "$(basename "$1") [$2] $3 is '$actual', not '$4'"
}

# take_run PROGRAM_FOLDER WORK N: what run N left, kept apart from the next run's: its log file
# (exchange-agent.log, made by LogFile) as WORK/runN.log without the moments its lines begin
# with, and the configuration as WORK/config.after-runN.ini.
take_run() {
  if [ -f "$1/exchange-agent.log" ]; then
    sed 's/^[0-9][0-9-]* [0-9][0-9:]* //' "$1/exchange-agent.log" >"$2/run$3.log"
    rm "$1/exchange-agent.log"
  else
    : >"$2/run$3.log"
    fail "run $3 left no log"
  fi
  cp "$1/config.ini" "$2/config.after-run$3.ini"
}
