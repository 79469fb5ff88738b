#!/usr/bin/env bash
# Draws time against N, on logarithmic axes, for the program's stories and for `sort`, from
# the medians that `misura.py --dati FILE` writes. Needs gnuplot (Debian: gnuplot-nox).
#
#     grafico.sh DATI PNG
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 DATA_FILE PNG_FILE" >&2
  exit 2
fi
dati=$1
png=$2
[ -s "$dati" ] || { echo "$0: no data in $dati" >&2; exit 1; }

# Columns of the data file: N, then the medians in seconds of the six stories (open; save;
# one search; twenty searches; add; delete), sort, grep and cat. Times are plotted in
# milliseconds.
gnuplot <<GNUPLOT
set terminal pngcairo size 900,600 font "DejaVu Sans,10" noenhanced
set output "$png"
set title "rubrica: median wall time against the number of contacts"
set xlabel "contacts (N)"
set ylabel "time (ms)"
set logscale xy
set format x "%.0s%c"
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key top left box opaque
set style data linespoints
plot "$dati" using 1:(\$2*1000) title "open, leave" pt 7, \
     "$dati" using 1:(\$3*1000) title "open, save, leave" pt 5, \
     "$dati" using 1:(\$4*1000) title "open, search, leave" pt 9, \
     "$dati" using 1:(\$5*1000) title "open, 20 searches, leave" pt 3, \
     "$dati" using 1:(\$6*1000) title "open, add, save, leave" pt 11, \
     "$dati" using 1:(\$7*1000) title "open, delete, leave (save)" pt 13, \
     "$dati" using 1:(\$8*1000) title "sort -s -t';' -k2,2 -k1,1" lw 3 dt 2 pt 4 lc rgb "black", \
     "$dati" using 1:(\$9*1000) title "grep -F -c" dt 3 pt 6 lc rgb "#777777"
GNUPLOT
echo "$png"
