#!/usr/bin/env bash
# Fault injection with strace (tests/guasti.py): every openat, write, fsync, close and
# rename of a save of a 10,000-contact book and of a CSV export fails in turn with ENOSPC
# and with EIO, once and persistently, and then the program is killed with SIGKILL at each
# of them; the files must always be the old or the new version, byte for byte, with the
# failure reported, the changes still unsaved and nothing left behind. Run on a plain build
# (build-guasti) and, when step 20 has made it, on the sanitized one (build-asan).
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive

./prepara.sh guasti

cmake -S . -B build-guasti -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUBRICA_TESTS=OFF >/dev/null
cmake --build build-guasti -j2 --target rubrica >/dev/null

echo "-- build-guasti/rubrica"
python3 tests/guasti.py --programma build-guasti/rubrica
if [ -x build-asan/rubrica ]; then
  echo "-- build-asan/rubrica (AddressSanitizer + UBSan)"
  ASAN_OPTIONS=halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1 \
    python3 tests/guasti.py --programma build-asan/rubrica
fi
echo "30-guasti: every injected failure and kill left the old or the new file"
