#!/usr/bin/env bash
# Checks every tracked C++ file (*.cpp, *.hpp) against .clang-format and lists
# the ones clang-format would change; exits 1 if there are any, 0 if none.
#
#   scripts/check_format.sh          check (works from any directory)
#   scripts/check_format.sh --fix    format those files in place
#
# Uses clang-format-14, or else clang-format (the Debian packages
# clang-format-14 and clang-format). CLANG_FORMAT=/path/to/binary overrides.
set -euo pipefail

usage() { echo "usage: $0 [--fix]" >&2; exit 2; }
fix=0
case "$#:${1:-}" in
  0:) ;;
  1:--fix) fix=1 ;;
  *) usage ;;
esac

root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
cd "$root"

if [ -n "${CLANG_FORMAT:-}" ]; then
  cf=$CLANG_FORMAT
elif command -v clang-format-14 >/dev/null; then
  cf=clang-format-14
elif command -v clang-format >/dev/null; then
  cf=clang-format
else
  echo "$0: clang-format not found (apt-get install clang-format-14)" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "$0: no C++ files tracked" >&2
  exit 2
fi

# A file is unformatted when clang-format's output differs from it byte for byte.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
unformatted=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue  # deleted in the work tree, not yet in the index
  if ! "$cf" --style=file -- "$f" >"$out"; then
    echo "$0: $cf failed on $f" >&2
    exit 2
  fi
  cmp -s -- "$out" "$f" || unformatted+=("$f")
done

if [ ${#unformatted[@]} -eq 0 ]; then
  echo "All ${#files[@]} C++ files are formatted ($("$cf" --version))."
  exit 0
fi

if [ $fix -eq 1 ]; then
  "$cf" --style=file -i -- "${unformatted[@]}"
  printf 'formatted %s\n' "${unformatted[@]}"
  exit 0
fi

echo "Not formatted (run $0 --fix, then review):" >&2
printf '  %s\n' "${unformatted[@]}" >&2
exit 1
