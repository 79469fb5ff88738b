#!/usr/bin/env bash
# Keeps the benchmarks working; times nothing. Builds the microbenchmarks (RUBRICA_BENCH, in
# build-bench-ci) and runs each one very briefly, then runs bench/misura.py once on a book of
# 1,000 contacts (its stories check themselves and stop it if one does not do its job) and
# bench/a_freddo.py once on such a book, bench/sincronizzazione.py on 200 cards against
# Radicale and Xandikos (each sync's result checked), and draws the plot with
# bench/grafico.sh. No figure here can fail the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive

./prepara.sh bench

cartella=build-bench-ci
cmake -S . -B "$cartella" -DCMAKE_BUILD_TYPE=Release -DRUBRICA_BENCH=ON -DRUBRICA_TESTS=OFF
cmake --build "$cartella" -j2 --target rubrica rubrica_micro

echo "-- microbenchmarks, one short round each"
"$cartella/bench/rubrica_micro" --benchmark_min_time=0.01 | tee "$cartella/micro.txt"
for nome in InserisciOrdinato CaricaTesto Adotta ScriviRubrica Corrisponde TestoXML \
            ScriviXML; do
  grep -q "^BM_$nome" "$cartella/micro.txt" || { echo "FAIL - BM_$nome did not run"; exit 1; }
done
echo "ok   - every microbenchmark ran"

echo "-- the stories and the standard tools on 1,000 contacts"
python3 bench/misura.py --programma "$cartella/rubrica" --n 1000 --ripetizioni 1 \
  --dati "$cartella/misura.dat" | tee "$cartella/misura.md"
grep -q '^| 1,000 |' "$cartella/misura.md" || { echo "FAIL - no table row for 1,000"; exit 1; }
echo "ok   - misura.py measured every story"

echo "-- the open after other work, on 1,000 contacts"
python3 bench/genera.py 1000 "$cartella/freddo.txt"
python3 bench/a_freddo.py --libro "$cartella/freddo.txt" --giri 1 --pausa 0 "$cartella/rubrica" |
  tee "$cartella/freddo.md"
grep -q ': median ' "$cartella/freddo.md" || { echo "FAIL - a_freddo.py timed nothing"; exit 1; }
echo "ok   - a_freddo.py timed the open"

echo "-- the sync beside vdirsyncer, small: 200 cards on Radicale and Xandikos"
python3 bench/sincronizzazione.py --programma "$cartella/rubrica" --n 200 --carica 50 \
  --server radicale,xandikos | tee "$cartella/sincronizzazione.md"
for server in Radicale Xandikos; do
  grep -q "^| $server .* | primo scaricamento | 200 | rubrica |" "$cartella/sincronizzazione.md" ||
    { echo "FAIL - no download row for $server"; exit 1; }
done
echo "ok   - sincronizzazione.py measured both servers"

bash bench/grafico.sh "$cartella/misura.dat" "$cartella/misura.png"
file "$cartella/misura.png" | grep -q 'PNG image data' || { echo "FAIL - no PNG drawn"; exit 1; }
echo "ok   - grafico.sh drew $cartella/misura.png"
