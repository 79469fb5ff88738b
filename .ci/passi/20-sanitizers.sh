#!/usr/bin/env bash
# The whole test suite (unit tests, piped stories, pseudo-terminal sessions) against a build
# with AddressSanitizer and UndefinedBehaviorSanitizer: clang, the "asan" workflow preset,
# build folder build-asan. Any report stops the process that made it (halt_on_error, set by
# the test preset), which fails the test that ran it. tmux and strace are installed so that
# the tests needing them (the pane title, read errors) run here rather than being skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive

./prepara.sh sanitizer

cmake --workflow --preset asan

# The suite passing proves nothing if the sanitizers were not in: the program must carry
# the AddressSanitizer runtime hooks and stop on a planted fault.
prova=$(mktemp -d)
trap 'rm -rf "$prova"' EXIT
nm build-asan/rubrica >"$prova/simboli"
if grep -q __asan_report_load "$prova/simboli"; then
  echo "ok   - build-asan/rubrica is instrumented by AddressSanitizer"
else
  echo "FAIL - build-asan/rubrica carries no AddressSanitizer instrumentation"
  exit 1
fi
printf 'int main(int n, char**) { int* v = new int[2](); int r = v[n + 1]; delete[] v; return r; }\n' >"$prova/p.cpp"
clang++ -fsanitize=address,undefined -fno-sanitize-recover=all -g "$prova/p.cpp" -o "$prova/p"
if ASAN_OPTIONS=halt_on_error=1 "$prova/p" 2>"$prova/err"; then
  echo "FAIL - a planted out-of-bounds read went unreported"
  exit 1
fi
grep -q 'heap-buffer-overflow' "$prova/err" &&
  echo "ok   - the sanitizer runtime reports and halts on a planted fault" ||
  { echo "FAIL - no sanitizer report for a planted fault"; cat "$prova/err"; exit 1; }
echo "20-sanitizers: the whole suite passed under ASan + UBSan"
