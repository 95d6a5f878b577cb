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
