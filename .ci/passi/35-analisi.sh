#!/usr/bin/env bash
# Static analysis: clang-tidy with the committed .clang-tidy (bugprone-*, cert-*,
# performance-*, every finding an error) and cppcheck (warning, style, performance,
# portability; the findings left alone are listed with their reasons in
# .ci/cppcheck-soppressioni.txt), both over every source but the Windows ones, unit tests
# included, using the compile_commands.json of a configure of build-tidy. Both must be clean.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive

./prepara.sh analisi
compilatore=$(command -v clang++ || command -v clang++-14)

cmake -S . -B build-tidy -DCMAKE_CXX_COMPILER="$compilatore" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >/dev/null
sorgenti=$(ls src/*.cpp src/*/*.cpp | grep -v '_windows\.cpp$')
echo "-- clang-tidy $(clang-tidy --version | sed -n 's/.*version //p' | head -1) on $(echo "$sorgenti" | wc -l) files"
stato=0
# shellcheck disable=SC2086
echo "$sorgenti" | xargs -P2 -n3 clang-tidy -p build-tidy --quiet >build-tidy/clang-tidy.log 2>&1 ||
  stato=$?
if ((stato == 0)) && ! grep -qE '(warning|error):' build-tidy/clang-tidy.log; then
  echo "ok   - clang-tidy: no finding"
else
  grep -E -A3 '(warning|error):' build-tidy/clang-tidy.log | head -60
  echo "FAIL - clang-tidy found the above"
  exit 1
fi

echo "-- $(cppcheck --version)"
stato=0
cppcheck --project=build-tidy/compile_commands.json --std=c++20 --library=posix \
  --enable=warning,style,performance,portability --inline-suppr \
  --suppressions-list=.ci/cppcheck-soppressioni.txt --error-exitcode=1 --quiet \
  >build-tidy/cppcheck.log 2>&1 || stato=$?
if ((stato == 0)) && ! grep -qE '^\S+:[0-9]+:[0-9]+: ' build-tidy/cppcheck.log; then
  echo "ok   - cppcheck: no finding"
else
  cat build-tidy/cppcheck.log
  echo "FAIL - cppcheck found the above"
  exit 1
fi
echo "35-analisi: clang-tidy and cppcheck clean"
