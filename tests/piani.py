#!/usr/bin/env python3
"""The source tree's two layout rules, read from the tree itself.

Floors: every folder under src/ (and src/main.cpp) has the floor README's table "Come è
organizzato il codice" gives it; no #include "..." in src/ may name a file on a higher floor.
A folder or file the table does not place fails the check, so that its author places it.
Stems: no two rooms hold source files with the same stem, once the _posix, _windows and
_test suffixes are taken off (those stay within one room).

    python3 tests/piani.py [--radice DIR]

Prints one line per fault and exits 1 when there is any; exits 0 with one line otherwise.
"""

import argparse
import os
import re
import sys

SORGENTI = (".h", ".hpp", ".cpp", ".cc", ".inc")
SUFFISSI = ("_posix", "_windows", "_test")
RIGA_TABELLA = re.compile(r"^\|\s*(\d+)\s*\|\s*`src/([^`/]+)/?`\s*\|")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def piani_dal_readme(radice):
    """The floor of each room under src/ as README's table says, by the room's name."""
    piani = {}
    with open(os.path.join(radice, "README.md"), encoding="utf-8") as readme:
        for riga in readme:
            trovata = RIGA_TABELLA.match(riga)
            if trovata:
                piani[trovata.group(2)] = int(trovata.group(1))
    return piani


def stanza(relativo):
    """The room of a path relative to src/: its first component (a folder, or main.cpp)."""
    return relativo.split("/", 1)[0]


def stelo(nome):
    base = os.path.splitext(nome)[0]
    cambiato = True
    while cambiato:
        cambiato = False
        for suffisso in SUFFISSI:
            if base.endswith(suffisso) and len(base) > len(suffisso):
                base = base[: -len(suffisso)]
                cambiato = True
    return base


def sorgenti(src):
    for cartella, sottocartelle, file in os.walk(src):
        sottocartelle.sort()
        for nome in sorted(file):
            if nome.endswith(SORGENTI):
                yield os.path.relpath(os.path.join(cartella, nome), src).replace(os.sep, "/")


def bersaglio(src, relativo, incluso):
    """The path relative to src/ that an #include "incluso" in src/`relativo` names, or
    None when it lies outside src/ (such as the tests' own helpers)."""
    candidati = [os.path.join(src, os.path.dirname(relativo), incluso), os.path.join(src, incluso)]
    for candidato in candidati:
        if os.path.exists(candidato):
            percorso = os.path.relpath(os.path.normpath(candidato), src).replace(os.sep, "/")
            return None if percorso.startswith("../") else percorso
    # Not there: read as the include path src/ would read it.
    percorso = os.path.normpath(incluso).replace(os.sep, "/")
    return None if percorso.startswith("../") else percorso


def controlla(radice):
    src = os.path.join(radice, "src")
    piani = piani_dal_readme(radice)
    guasti = []
    if not piani:
        return ["README.md: no table of floors (rows '| N | `src/...` | ...')"]
    steli = {}
    file = list(sorgenti(src))
    for relativo in file:
        mia = stanza(relativo)
        if mia not in piani:
            guasti.append(f"src/{relativo}: room '{mia}' has no floor in README's table")
            continue
        steli.setdefault(stelo(os.path.basename(relativo)), set()).add(mia)
        with open(os.path.join(src, relativo), encoding="utf-8", errors="replace") as testo:
            for numero, riga in enumerate(testo, 1):
                trovato = INCLUDE.match(riga)
                if not trovato:
                    continue
                dove = bersaglio(src, relativo, trovato.group(1))
                if dove is None:
                    continue
                sua = stanza(dove)
                if sua not in piani:
                    guasti.append(f"src/{relativo}:{numero}: includes '{trovato.group(1)}', "
                                  f"in room '{sua}', which has no floor in README's table")
                elif piani[sua] > piani[mia]:
                    guasti.append(f"src/{relativo}:{numero}: includes '{trovato.group(1)}' "
                                  f"from floor {piani[sua]} ({sua}) into floor {piani[mia]} ({mia})")
    for nome, stanze in sorted(steli.items()):
        if len(stanze) > 1:
            guasti.append(f"stem '{nome}' is in more than one room: {', '.join(sorted(stanze))}")
    if not file:
        guasti.append("src/: no source file found")
    return guasti


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--radice", default=os.path.join(os.path.dirname(__file__), ".."),
                        help="the repository's top folder")
    radice = parser.parse_args().radice
    guasti = controlla(radice)
    for guasto in guasti:
        print("FAIL - " + guasto)
    if guasti:
        return 1
    print(f"ok   - floors and stems: {len(list(sorgenti(os.path.join(radice, 'src'))))} "
          "source files, no upward include, no stem in two rooms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
