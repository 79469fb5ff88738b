#!/usr/bin/env python3
"""The generated tables in src/testo are what their scripts make of Unicode's data as
Debian's unicode-data package installs it (prepara.sh test installs it).

    tabelle.py --radice SOURCE_FOLDER
"""

import argparse
import os
import subprocess
import sys

# (script, generated file), both in src/testo.
TABELLE = [("larghezze.py", "larghezze_tabella.inc"),
           ("genera_maiuscole.py", "maiuscole_tabella.inc"),
           ("genera_accenti.py", "accenti_tabella.inc")]
DATI = "/usr/share/unicode"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--radice", required=True)
    cartella = os.path.join(parser.parse_args().radice, "src", "testo")
    if not os.path.exists(os.path.join(DATI, "EastAsianWidth.txt")):
        print("FAIL - %s has no Unicode data: install unicode-data" % DATI)
        return 1
    diverse = 0
    for script, tabella in TABELLE:
        fatta = subprocess.run([sys.executable, os.path.join(cartella, script), DATI],
                               check=True, capture_output=True, text=True).stdout
        with open(os.path.join(cartella, tabella), encoding="utf-8") as f:
            uguale = f.read() == fatta
        print("%s - %s is what %s makes" % ("ok  " if uguale else "FAIL", tabella, script))
        diverse += not uguale
    print("%d passed, %d failed" % (len(TABELLE) - diverse, diverse))
    return 1 if diverse else 0


if __name__ == "__main__":
    sys.exit(main())
