#!/usr/bin/env bash
# The Windows build, kept real: cross-builds a statically linked rubrica.exe with MinGW-w64
# (the mingw preset and its toolchain file, build folder build-mingw-ci) and runs the whole
# story suite against it under Wine, standard input and output on pipes (storie.py --windows:
# the same stories as the native build, CR LF line ends, a Wine prefix of its own; formati.py
# likewise), then the sessions on a Wine console (console_windows.py: _getch, Ctrl+C, the
# console's code page).
# Only wine64 is needed for a 64-bit program: no i386 architecture, no wine32. Says how long
# it took.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive
inizio=$(date +%s)

./prepara.sh windows
echo "packages ready after $(($(date +%s) - inizio)) s"

# Wine's own messages stay off standard error; anything Wine is asked here outside the
# stories uses a throw-away prefix.
export WINEDEBUG=-all
lavoro=$(mktemp -d)
export WINEPREFIX=$lavoro/prefisso
trap 'wineserver -k 2>/dev/null || true; rm -rf "$lavoro"' EXIT
echo "wine: $(wine --version 2>/dev/null)"

cartella=build-mingw-ci
cmake --preset mingw -B "$cartella" >/dev/null
cmake --build "$cartella" -j2
programma=$cartella/rubrica.exe
test -f "$programma" || { echo "FAIL - no $programma"; exit 1; }
x86_64-w64-mingw32-objdump -p "$programma" | sed -n 's/.*DLL Name: //p' >"$lavoro/dll"
echo "rubrica.exe imports: $(tr '\n' ' ' <"$lavoro/dll")"
if grep -qiE 'libstdc|libgcc|libwinpthread' "$lavoro/dll"; then
  echo "FAIL - rubrica.exe needs a MinGW runtime DLL: it is not linked statically"
  exit 1
fi
echo "ok   - rubrica.exe is linked statically"
echo "built after $(($(date +%s) - inizio)) s"

# The stories on pipes (those of messages too), then the sessions on a Wine console (a
# pseudo-terminal).
stato=0
python3 tests/storie.py --programma "$programma" --windows 2>&1 | tee "$lavoro/esito" || stato=$?
python3 tests/posta.py --programma "$programma" --windows 2>&1 | tee -a "$lavoro/esito" || stato=$?
python3 tests/console_windows.py --programma "$programma" 2>&1 | tee -a "$lavoro/esito" ||
  stato=$?
python3 tests/formati.py --programma "$programma" --windows 2>&1 | tee -a "$lavoro/esito" ||
  stato=$?
# The sync against local CardDAV servers, as on Linux: Xandikos and Cyrus (Basic). sabre/dav
# is not: with Digest, Wine's WinHTTP has none; with Basic, Wine's XmlLite reads the "&#13;"
# sabre/dav writes for each CR in a card as a space. Against Radicale, Wine
# 8.0's WinHTTP sometimes faults inside its own WinHttpReadData (a memcpy of a corrupt length
# in its remove_data), about 3 runs of the Radicale stories in 20, so those are run by hand
# there (`tests/sincronizzazione.py --windows Radicale`). The stand-in servers that misbehave
# (ServerCheSbaglia) run too, and Xandikos behind the proxy that makes it misbehave
# (ServerDifettoso).
python3 tests/sincronizzazione.py --programma "$programma" --windows Xandikos Cyrus \
  ServerCheSbaglia ServerDifettoso 2>&1 |
  tee -a "$lavoro/esito" || stato=$?
# How the sync meets the network (rete.py): the busy servers and the home on another host,
# stand-ins; the relay stories are against Radicale, run by hand there like the others.
python3 tests/rete.py --programma "$programma" --windows Occupato AltroHost 2>&1 |
  tee -a "$lavoro/esito" || stato=$?
eseguite=$(awk '/^Ran [0-9]+ tests? in / { n += $2 } END { print n + 0 }' "$lavoro/esito")
saltate=$(grep -c '\.\.\. skipped' "$lavoro/esito" || true)
fallite=$(grep -cE '\.\.\. (FAIL|ERROR)$' "$lavoro/esito" || true)
echo "windows: $((eseguite - saltate - fallite)) passed, $fallite failed, $saltate skipped"
echo "10-windows took $(($(date +%s) - inizio)) s"
if ((stato != 0)) || ((eseguite == 0)); then
  echo "FAIL - the stories did not all pass under Wine"
  exit 1
fi
