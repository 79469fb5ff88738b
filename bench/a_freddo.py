#!/usr/bin/env python3
"""Times the open of a book as a user meets it: a while after other work, not right after itself.

misura.py runs each story many times in a row, so that a run finds the memory the run before
it has just freed. A user opens the book after other programs have come and gone; on a
virtual machine whose host takes back the memory of large free blocks, that memory then comes
back slowly on first touch, and a program that asks for it (huge pages, for one) can look
fast in a row and be slow in use. Here every timed run comes after `sort` of the same book
and a pause: each round runs, for each program in turn, `LC_ALL=C sort` of the book, sleeps,
copies the book to a fresh file, syncs, and times the program opening that copy and leaving
(its screen to /dev/null). Prints, per program, the median, the fastest and the slowest run
and every run in ms.

    a_freddo.py --libro BOOK [--giri 8] [--pausa 3] PROGRAM...
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--libro", required=True, help="the address book to open")
    parser.add_argument("--giri", type=int, default=8, help="rounds (default 8)")
    parser.add_argument("--pausa", type=float, default=3.0,
                        help="seconds between the sort and the timed run (default 3)")
    parser.add_argument("programmi", nargs="+", help="rubrica executables, timed in turns")
    args = parser.parse_args(argv)
    libro = os.path.abspath(args.libro)
    programmi = [os.path.abspath(p) for p in args.programmi]
    tempi = {p: [] for p in programmi}
    with tempfile.TemporaryDirectory(prefix="rubrica-freddo-") as cartella:
        for _ in range(args.giri):
            for programma in programmi:
                subprocess.run(["env", "LC_ALL=C", "sort", "-s", "-t;", "-k2,2", "-k1,1", libro,
                                "-o", os.path.join(cartella, "ordinato.txt")], check=True)
                time.sleep(args.pausa)
                shutil.copyfile(libro, os.path.join(cartella, "lavoro.txt"))
                os.sync()
                inizio = time.perf_counter()
                subprocess.run([programma], input=b"nlavoro.txt\n.e", stdout=subprocess.DEVNULL,
                               cwd=cartella, check=True)
                tempi[programma].append((time.perf_counter() - inizio) * 1000)
    print("Load average (1, 5, 15 min) after the run: %.2f %.2f %.2f" % os.getloadavg())
    for programma, valori in tempi.items():
        print(f"{programma}: median {statistics.median(valori):.0f} ms, fastest "
              f"{min(valori):.0f}, slowest {max(valori):.0f}; runs: "
              + " ".join(f"{v:.0f}" for v in valori))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
