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

# check_run_report FILE: the run report of the two runs, read by Python's JSON parser: run 1
# downloaded and loaded both packages and fetched the release, run 2 found nothing new; no
# password in it.
check_run_report() {
  if [ ! -f "$1" ]; then
    fail "no run report $1"
    return
  fi
  /usr/bin/python3 - "$1" <<'PY' || fail "the run report $1 is not what the two runs did"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
runs = [json.loads(line) for line in text.splitlines()]
assert len(runs) == 2, len(runs)
for r in runs:
    assert r["version"] and r["computer"], r
    assert r["start"].endswith("Z") and r["end"].endswith("Z") and r["start"] <= r["end"], r
    assert r["exitStatus"] == 0, r
    assert sorted(s["key"] for s in r["sections"]) == ["AutoUpdate", "Catalogue", "Prices"], r
first = {s["key"]: s for s in runs[0]["sections"]}
for key in ("Prices", "Catalogue"):
    s = first[key]
    assert s["download"] == "new" and s["load"] == "loaded" and not s["needLoadAfter"], s
    assert s["size"] > 0 and s["received"] == s["size"] and s["serverDate"], s
assert first["AutoUpdate"]["download"] == "new", first["AutoUpdate"]
for s in runs[1]["sections"]:
    assert s["download"] == "unchanged" and s["load"] == "not needed", s
assert "pass" not in text, "a password in the report"
PY
}
