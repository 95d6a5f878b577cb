# Sourced by the package checks: make_package NAME GENERATOR BUILD WORK runs cpack for BUILD into
# a fresh WORK; fail counts a failed check (named after NAME) and goes on; finish ends the check.
failures=0
fail() {
  echo "$check_name: $*" >&2
  failures=$((failures + 1))
}
make_package() {
  check_name=$1
  rm -rf "$4"
  mkdir -p "$4"
  (cd "$3" && cpack -G "$2" -B "$4" >"$4/cpack.log" 2>&1) || {
    cat "$4/cpack.log" >&2
    exit 1
  }
}
finish() {
  if [ "$failures" -gt 0 ]; then exit 1; fi
  echo "$check_name: all checks passed"
}
