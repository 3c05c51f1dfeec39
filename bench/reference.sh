# Sourced by the benchmarks: a run's output against the SHA-256 the
# byte-by-byte routines gave for the same generated input, so that a fast path
# that changes one byte fails the benchmark.
#   reference_check LABEL FILE [SHA256]   (no SHA256: no reference for this size)
reference_check() {
  local got
  got=$(sha256sum "$2" | cut -d' ' -f1)
  if [ -z "${3:-}" ]; then
    echo "$1: no reference output for this size (sha256 $got)"
    return 0
  fi
  [ "$got" = "$3" ] || { echo "$1: output differs from the reference (sha256 $got)" >&2; exit 1; }
  echo "$1: output identical to the reference"
}
