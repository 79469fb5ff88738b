#!/usr/bin/env bash
# Fuzzing with libFuzzer: the loader, the XML export and the key decoder, each run for 60
# seconds, and the vCard reader and writer, the reader of files to import (CSV, LDIF,
# aliases, abook; the LDIF writer read back), the reader of a message's header
# (--aggiungi-mittente), the sync's pure parts (the patch of a server's card, the rule
# that compares it with a book line, the planner) and the reader of a server's WebDAV
# answers (multistatus) for 30,
# each from its committed seed corpus
# (fuzz/corpus/<target>), with AddressSanitizer and
# UndefinedBehaviorSanitizer; any crash, sanitizer report, failed check, hang (10 s for one
# input) or leak fails the step. What the fuzzer finds new goes to build-fuzz/nuovi-<target>,
# never into the repository; a crash's input is in build-fuzz/ as crash-*, to be fixed and
# then added to the corpus as a regression case. Build folder: build-fuzz.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive

./prepara.sh fuzz
compilatore=$(command -v clang++ || command -v clang++-14)

secondi=${RUBRICA_FUZZ_SECONDI:-60}
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER="$compilatore" >/dev/null
cmake --build build-fuzz -j2 >/dev/null

errori=0
for bersaglio in caricamento xml tasti vcard csv intestazioni piano multistatus; do
  nuovi=build-fuzz/nuovi-$bersaglio
  rm -rf "$nuovi"
  mkdir -p "$nuovi"
  durata=$secondi
  case $bersaglio in vcard | csv | intestazioni | piano | multistatus) durata=$((secondi < 30 ? secondi : 30)) ;; esac
  echo "-- fuzz_$bersaglio for $durata s from fuzz/corpus/$bersaglio ($(ls fuzz/corpus/$bersaglio | wc -l) seeds)"
  stato=0
  (cd build-fuzz && ./fuzz_$bersaglio -max_total_time="$durata" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 -artifact_prefix="$PWD/" "nuovi-$bersaglio" "../fuzz/corpus/$bersaglio") \
    >"build-fuzz/$bersaglio.log" 2>&1 || stato=$?
  esecuzioni=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$bersaglio.log")
  copertura=$(grep -o 'cov: [0-9]*' "build-fuzz/$bersaglio.log" | tail -1)
  if ((stato == 0)); then
    echo "ok   - fuzz_$bersaglio: ${esecuzioni:-?} inputs run in $durata s, $copertura, nothing found"
  else
    echo "FAIL - fuzz_$bersaglio stopped with status $stato after ${esecuzioni:-?} inputs"
    grep -E 'fault|ERROR|SUMMARY|runtime error|Test unit written' "build-fuzz/$bersaglio.log" | head -20
    errori=$((errori + 1))
  fi
done

if ((errori)); then
  echo "25-fuzz: $errori target(s) found a fault"
  exit 1
fi
echo "25-fuzz: every target ran clean"
