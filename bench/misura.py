#!/usr/bin/env python3
"""Times the whole program as a user drives it, beside the standard tools, on books of N contacts.

For each N a book is made with genera.py, and a second one from it: the same book as the
program saves it, in its own order (what a user's book is after its first save). On each of
the two, every story below runs several times with its keys piped in and the screen sent to
/dev/null, each run on a fresh copy of that book, and so do the command-line forms and, as
the yardsticks, `sort`, `grep -F -c`, `cat` and `cp` on the same file. Every run goes through
`/usr/bin/time -v` for its peak memory; the wall time is taken around it. Before timing, each
story runs once with its screen captured and its file checked, so that a story that no
longer does what it says stops the measurement instead of timing something else.

Prints a Markdown table of medians, the ratios the targets speak of, and, with --dati, writes
the medians as a table for grafico.sh.

    misura.py --programma build/rubrica [--n 1000,10000] [--ripetizioni 5] [--dati FILE]
              [--memoria 3000000] [--avvio 1000] [--cartella DIR]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

QUI = os.path.dirname(os.path.abspath(__file__))

# The new contact of the add story: a key that sorts among the others.
NUOVO = ["Ottavia", "Marchetti", "347 1234567", "ottavia.marchetti@libero.it"]

# How many searches the session of "cerca20" makes: one search alone is its difference from
# the open story, divided by this.
RICERCHE = 20

STORIE = ["apri", "salva", "cerca", "cerca20", "aggiungi", "elimina"]
TITOLI = {
    "apri": "open, leave",
    "salva": "open, save, leave",
    "cerca": "open, search, leave",
    "cerca20": f"open, {RICERCHE} searches, leave",
    "esporta": "open, CSV and XML export, leave",
    "aggiungi": "open, add, save, leave",
    "elimina": "open, delete, leave (save)",
    "sort": "`sort`",
    "grep": "`grep -F -c`",
    "cat": "`cat`",
    "cli_cerca": "`--cerca`",
    "cli_mutt": "`--mutt`",
    "cli_cerca_i": "`--cerca -i`",
    "cli_mutt_nome": "`--mutt` surname and name, plain",
    "cli_csv": "`--esporta csv` to a file",
    "cp": "`cp`",
    "cp_sync": "`cp`, then `sync` of the copy",
}

# The command-line forms, timed beside `grep`, `cp` and `sort` on the same book; their output
# goes to a pipe, as `grep`'s does (GNU grep stops at the first match when its output is
# /dev/null, and so would measure nothing).
FORME = ["cli_cerca", "cli_mutt", "cli_csv", "cli_cerca_i", "cli_mutt_nome"]


def tasti(storia, nome, testi):
    """The bytes typed for a story. '.' answers every pause. `testi` holds two search texts:
    the searches of "cerca20" take turns with them, since the program keeps the answer to the
    last text searched until the list changes, and the same text again would cost nothing."""
    testo = testi[0]
    apri = b"n" + nome.encode() + b"\n."
    if storia == "apri":
        return apri + b"e"
    if storia == "salva":
        return apri + b"s.e"
    if storia == "cerca":
        return apri + b"c" + testo.encode() + b"\n.e"
    if storia == "cerca20":
        return apri + b"".join(b"c" + testi[k % 2].encode() + b"\n." for k in range(RICERCHE)) + b"e"
    if storia == "esporta":
        return apri + b"w.x.e"
    if storia == "aggiungi":
        return apri + b"a" + "".join(v + "\n" for v in NUOVO).encode() + b"s.e"
    if storia == "elimina":
        # Delete the first match, then leave: the question about unsaved changes gets 's'
        # and the save its pause.
        return apri + b"d" + testo.encode() + b"\ns.es."
    raise ValueError(storia)


def testo_cercato(libro, dove=2):
    """A text that a few contacts hold: the telephone number of the contact at 1/dove of the
    book without its last four characters, as one looks up a number half remembered."""
    with open(libro, "rb") as f:
        righe = f.read().split(b"\n")
    riga = righe[(len(righe) - 1) // dove].decode()
    return riga.split(";")[2][:-4]


def nome_cercato(libro, dove=2):
    """The words a mail client's user types for the contact at 1/dove of the book: its surname
    and first name, in that order, in lower case and without accents."""
    with open(libro, "rb") as f:
        righe = f.read().split(b"\n")
    nome, cognome = righe[(len(righe) - 1) // dove].decode().split(";")[:2]
    piano = str.maketrans("àèéìòùÀÈÉÌÒÙ", "aeeiouAEEIOU")
    return f"{cognome} {nome}".translate(piano).lower()


def esegui(comando, ingresso=None, uscita=subprocess.DEVNULL, cartella=None):
    """Runs a command under /usr/bin/time -v; returns (seconds, peak KiB, stdout)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as rapporto:
        inizio = time.perf_counter()
        esito = subprocess.run(["/usr/bin/time", "-v", "-o", rapporto.name] + comando,
                               input=ingresso, stdout=uscita, stderr=subprocess.PIPE,
                               cwd=cartella)
        secondi = time.perf_counter() - inizio
        testo = rapporto.read()
    if esito.returncode != 0:
        raise RuntimeError(f"{comando} ended with {esito.returncode}: {esito.stderr[-500:]!r}")
    picco = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", testo).group(1))
    return secondi, picco, esito.stdout


def righe_di(percorso):
    with open(percorso, "rb") as f:
        return f.read().count(b"\n")


def ordinato(percorso):
    """True when the file's lines are in the program's order: surname, then first name."""
    with open(percorso, "rb") as f:
        chiavi = [tuple(r.split(b";")[1::-1]) for r in f.read().split(b"\n")[:-1]]
    return all(a <= b for a, b in zip(chiavi, chiavi[1:]))


def controlla(programma, cartella, libro, n, testo, trovati):
    # `testo` and `trovati`: the two search texts and how many contacts hold each.
    """One captured run of every story; fails loudly when a story does not do its job."""
    lavoro = os.path.join(cartella, "lavoro.txt")
    for storia in STORIE:
        shutil.copyfile(libro, lavoro)
        _, _, schermo = esegui([programma], tasti(storia, "lavoro.txt", testo),
                               subprocess.PIPE, cartella)
        def deve(condizione, cosa):
            if not condizione:
                raise RuntimeError(f"story '{storia}' on {n} contacts: {cosa}")
        deve(f"\tCaricati {n} contatti dal file lavoro.txt !".encode() in schermo,
             "the book was not loaded")
        attese = {"apri": n, "cerca": n, "cerca20": n, "salva": n, "aggiungi": n + 1,
                  "elimina": n - 1}
        deve(righe_di(lavoro) == attese[storia], "the file has the wrong number of lines")
        if storia in ("salva", "aggiungi", "elimina"):
            deve(f"\tSalvati {attese[storia]} contatti".encode() in schermo, "no save reported")
            deve(ordinato(lavoro), "the saved file is not in order")
        if storia == "cerca":
            deve(f"\tContatti trovati : {trovati[0]}".encode() in schermo,
                 f"the search did not find the {trovati[0]} contacts grep counts")
        if storia == "cerca20":
            trovate = re.findall(rb"\tContatti trovati : (\d+)", schermo)
            deve([int(x) for x in trovate] == [trovati[k % 2] for k in range(RICERCHE)],
                 "the searches did not find the contacts grep counts")
        if storia == "elimina":
            deve(b"\tContatto eliminato !!" in schermo, "nothing deleted")


def controlla_forme(programma, cartella, libro, testo, trovati):
    """One run of each command-line form, checked: --cerca finds the contacts grep counts,
    --mutt prints its count line, --esporta csv writes the book in order, whole."""
    _, _, uscita = esegui([programma, "--cerca", testo, libro], uscita=subprocess.PIPE)
    if f"\tContatti trovati : {trovati}\n".encode() not in uscita:
        raise RuntimeError(f"--cerca did not find the {trovati} contacts grep counts")
    _, _, uscita = esegui([programma, "--mutt", testo, libro], uscita=subprocess.PIPE)
    if not uscita.startswith(b"Trovati "):
        raise RuntimeError("--mutt printed no count line")
    # The forgiving search finds at least what the exact one finds.
    _, _, uscita = esegui([programma, "--cerca", "-i", testo, libro], uscita=subprocess.PIPE)
    if int(re.search(rb"\tContatti trovati : (\d+)\n\Z", uscita).group(1)) < trovati:
        raise RuntimeError(f"--cerca -i found fewer than the {trovati} contacts grep counts")
    nome = nome_cercato(libro)
    # Every contact the generator makes has an address: the one the words come from is found.
    _, _, uscita = esegui([programma, "--mutt", nome, libro], uscita=subprocess.PIPE)
    if not re.match(rb"Trovati [1-9]", uscita):
        raise RuntimeError(f"--mutt '{nome}' did not find the contact it was taken from")
    csv = os.path.join(cartella, "esportato.csv")
    esegui([programma, "--esporta", "csv", libro, csv])
    if righe_di(csv) != righe_di(libro) or not ordinato(csv):
        raise RuntimeError("--esporta csv did not write the whole book in order")
    os.remove(csv)


def avvio(programma, cartella, n, ripetizioni):
    """At n contacts, the median wall time of each command-line form and of `--version`, run
    directly (no /usr/bin/time) and in turns, `ripetizioni` times each."""
    libro, salvato = libri_di(programma, cartella, n).values()
    testo = testo_cercato(libro)
    forme = {
        "`--version`": [programma, "--version"],
        "`--cerca`": [programma, "--cerca", testo, libro],
        "`--mutt`": [programma, "--mutt", testo, libro],
        "`--cerca -i`": [programma, "--cerca", "-i", testo, libro],
        "`--mutt` surname and name, plain": [programma, "--mutt", nome_cercato(libro), libro],
    }
    for formato in ("csv", "xml", "vcard"):
        forme[f"`--esporta {formato}`"] = [programma, "--esporta", formato, libro, "-"]
        forme[f"`--esporta {formato}`, saved book"] = [programma, "--esporta", formato,
                                                         salvato, "-"]
    tempi = {k: [] for k in forme}
    for _ in range(ripetizioni):
        for nome, comando in forme.items():
            inizio = time.perf_counter()
            esito = subprocess.run(comando, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            tempi[nome].append(time.perf_counter() - inizio)
            if esito.returncode != 0:
                raise RuntimeError(f"{comando} ended with {esito.returncode}")
    mediane = {k: statistics.median(v) for k, v in tempi.items()}
    base = mediane["`--version`"]
    righe = [f"Start-up on {n:,} contacts: median wall time of {ripetizioni} runs each, in turns "
             "(target: every form within 1 ms of `--version`):",
             "",
             "| form | ms | ms more than `--version` | met |",
             "| --- | --: | --: | --- |"]
    for nome, secondi in mediane.items():
        piu = (secondi - base) * 1000
        righe.append(f"| {nome} | {secondi * 1000:.2f} | {piu:.2f} | "
                     f"{'' if nome == '`--version`' else ('yes' if piu <= 1.0 else 'no')} |")
    return "\n".join(righe)


# The two books every size is measured on: the generator's, whose lines are in no order, and
# the same book as the program saves it, in its own order (what a user's book is after its
# first save).
LIBRI = {"unordered": "as generated, in no order", "saved": "as the program saved it, in order"}


def libri_di(programma, cartella, n):
    """The unordered book of n contacts (made by genera.py) and the same book saved by the
    program (the save story on a copy of it), made once in `cartella`."""
    libro = os.path.join(cartella, f"rubrica-{n}.txt")
    if not os.path.exists(libro):
        subprocess.run([sys.executable, os.path.join(QUI, "genera.py"), str(n), libro],
                       check=True)
    salvato = os.path.join(cartella, f"rubrica-{n}-salvata.txt")
    if not os.path.exists(salvato):
        shutil.copyfile(libro, salvato)
        _, _, schermo = esegui([programma], tasti("salva", os.path.basename(salvato), ("", "")),
                               subprocess.PIPE, cartella)
        if f"\tSalvati {n} contatti".encode() not in schermo or not ordinato(salvato):
            raise RuntimeError(f"the program did not save the book of {n} contacts in order")
    return {"unordered": libro, "saved": salvato}


def misura_n(programma, cartella, n, ripetizioni):
    libri = libri_di(programma, cartella, n)
    testo = (testo_cercato(libri["unordered"]), testo_cercato(libri["unordered"], 3))
    trovati = tuple(int(esegui(["grep", "-F", "-c", t, libri["unordered"]],
                               uscita=subprocess.PIPE)[2]) for t in testo)
    lavoro = os.path.join(cartella, "lavoro.txt")
    uscita_sort = os.path.join(cartella, "ordinato.txt")
    uscita_csv = os.path.join(cartella, "esportato.csv")
    uscita_cp = os.path.join(cartella, "copia.txt")
    comandi = {}
    for quale, libro in libri.items():
        controlla(programma, cartella, libro, n, testo, trovati)
        controlla_forme(programma, cartella, libro, testo[0], trovati[0])
        comandi[quale] = {
            "sort": ["env", "LC_ALL=C", "sort", "-s", "-t;", "-k2,2", "-k1,1", libro,
                     "-o", uscita_sort],
            "grep": ["grep", "-F", "-c", testo[0], libro],
            "cat": ["cat", libro],
            "cli_cerca": [programma, "--cerca", testo[0], libro],
            "cli_mutt": [programma, "--mutt", testo[0], libro],
            "cli_cerca_i": [programma, "--cerca", "-i", testo[0], libro],
            "cli_mutt_nome": [programma, "--mutt", nome_cercato(libri["unordered"]), libro],
            "cli_csv": [programma, "--esporta", "csv", libro, uscita_csv],
            "cp": ["cp", libro, uscita_cp],
            # The copy flushed to disk as well, as the export flushes its file.
            "cp_sync": ["sh", "-c", 'cp "$1" "$2" && sync "$2"', "sh", libro, uscita_cp],
        }
    tempi = {q: {k: [] for k in STORIE + list(comandi[q])} for q in libri}
    picchi = {q: {k: [] for k in tempi[q]} for q in libri}
    # Rounds rather than one command after another, so that a slow spell of the machine
    # touches every command alike; in each round both books, one after the other.
    for _ in range(ripetizioni):
        for quale, libro in libri.items():
            # The search story right after the open one, so that their difference, taken
            # round by round, sees the machine in the same state.
            for storia in ["apri", "cerca", "cerca20", "salva", "aggiungi", "elimina"]:
                shutil.copyfile(libro, lavoro)
                os.sync()  # the copy's writing-back must not fall inside the timed run
                secondi, picco, _ = esegui([programma], tasti(storia, "lavoro.txt", testo),
                                           cartella=cartella)
                tempi[quale][storia].append(secondi)
                picchi[quale][storia].append(picco)
            for nome, comando in comandi[quale].items():
                for vecchio in (uscita_csv, uscita_cp):
                    if os.path.exists(vecchio):
                        os.remove(vecchio)
                os.sync()
                uscita = (subprocess.PIPE if nome in ("grep", "cli_cerca", "cli_mutt",
                                                      "cli_cerca_i", "cli_mutt_nome")
                          else subprocess.DEVNULL)
                secondi, picco, _ = esegui(comando, uscita=uscita)
                tempi[quale][nome].append(secondi)
                picchi[quale][nome].append(picco)
    for nome in (lavoro, uscita_sort, uscita_csv, uscita_cp):
        if os.path.exists(nome):
            os.remove(nome)
    return {
        "n": n,
        "byte": os.path.getsize(libri["unordered"]),
        "testo": testo,
        "trovati": trovati,
        "libri": {q: {
            "tempo": {k: statistics.median(v) for k, v in tempi[q].items()},
            # One search alone: the median, over the rounds, of the story with RICERCHE
            # searches minus the open story, divided by RICERCHE.
            "ricerca": statistics.median((c - a) / RICERCHE for a, c in
                                         zip(tempi[q]["apri"], tempi[q]["cerca20"])),
            "picco": {k: max(v) for k, v in picchi[q].items()},
        } for q in libri},
    }


def a_riposo(programma, cartella, libro):
    """The resident memory, in KiB, of the program holding `libro` open and waiting at the
    pause after loading it."""
    lavoro = os.path.join(cartella, "riposo.txt")
    shutil.copyfile(libro, lavoro)
    with tempfile.TemporaryFile() as schermo:
        processo = subprocess.Popen([programma], stdin=subprocess.PIPE, stdout=schermo,
                                    stderr=subprocess.DEVNULL, cwd=cartella)
        processo.stdin.write(b"nriposo.txt\n")
        processo.stdin.flush()
        while True:
            schermo.seek(0)
            if b"\tCaricati " in schermo.read():
                break
            if processo.poll() is not None:
                raise RuntimeError("the program ended before loading the book")
            time.sleep(0.05)
        time.sleep(0.2)  # it is waiting for the key now
        with open(f"/proc/{processo.pid}/status") as stato:
            kib = int(re.search(r"VmRSS:\s+(\d+) kB", stato.read()).group(1))
        processo.stdin.write(b".e")
        processo.stdin.close()
        processo.wait()
    os.remove(lavoro)
    return kib


def memoria(programma, cartella, n):
    """Peak memory of saving and of exporting a book of n contacts (one run each, with sort
    beside them), and the memory a contact takes at rest."""
    libro = os.path.join(cartella, f"rubrica-{n}.txt")
    if not os.path.exists(libro):
        subprocess.run([sys.executable, os.path.join(QUI, "genera.py"), str(n), libro],
                       check=True)
    lavoro = os.path.join(cartella, "lavoro.txt")
    picchi = {}
    for storia in ("apri", "salva", "esporta"):
        shutil.copyfile(libro, lavoro)
        # No desktop opener is found, so that the exports only write their files.
        _, picchi[storia], schermo = esegui(
            ["env", "PATH=/nonexistent", programma], tasti(storia, "lavoro.txt", ("", "")),
            subprocess.PIPE, cartella)
        if f"\tCaricati {n} contatti".encode() not in schermo:
            raise RuntimeError(f"story '{storia}' on {n} contacts: the book was not loaded")
        if storia == "esporta" and schermo.count(b"\tCreato il file") != 2:
            raise RuntimeError(f"the exports of {n} contacts were not both written")
    uscita_sort = os.path.join(cartella, "ordinato.txt")
    _, picchi["sort"], _ = esegui(["env", "LC_ALL=C", "sort", "-s", "-t;", "-k2,2", "-k1,1",
                                   libro, "-o", uscita_sort])
    for nome in ("lavoro.txt", "lavoro.csv", "lavoro.xml", "ordinato.txt"):
        os.remove(os.path.join(cartella, nome))
    vuoto = os.path.join(cartella, "vuoto.txt")
    open(vuoto, "w").close()
    riposo = a_riposo(programma, cartella, libro) - a_riposo(programma, cartella, vuoto)
    os.remove(vuoto)
    righe = [f"Memory on {n:,} contacts ({os.path.getsize(libro) / 1e6:.1f} MB), one run each:",
             "",
             "| what | peak MiB |",
             "| --- | --: |"]
    for storia in ("apri", "salva", "esporta"):
        righe.append(f"| {TITOLI[storia]} | {picchi[storia] / 1024:.1f} |")
    righe.append(f"| `sort` | {picchi['sort'] / 1024:.1f} |")
    righe.append("")
    righe.append(f"At rest, the book open: {riposo / 1024:.1f} MiB more than an empty book, "
                 f"{riposo * 1024 / n:.1f} bytes a contact (the file: "
                 f"{os.path.getsize(libro) / n:.1f} bytes a contact).")
    return "\n".join(righe)


def ms(secondi):
    return f"{secondi * 1000:.1f}"


def tabella(risultati, ripetizioni):
    righe = []
    colonne = STORIE + ["sort", "grep", "cat"] + FORME + ["cp", "cp_sync"]
    righe.append(f"Median wall time in ms of {ripetizioni} runs; \"search alone\" is the median "
                 f"of the differences, round by round, between the story with {RICERCHE} "
                 f"searches and the open story, divided by {RICERCHE}. Peak memory in MiB "
                 "(`/usr/bin/time -v`, the largest of the runs). Each book beside `sort`, "
                 "`grep`, `cat` and `cp` of its own bytes, and `cp` followed by `sync` of "
                 "the copy (through `sh`), which flushes it to disk as the export does its file.")
    righe.append("")
    righe.append("| N | book | file MB | " + " | ".join(TITOLI[c] for c in colonne)
                 + " | search alone |")
    righe.append("| --: | --- |" + " --: |" * (len(colonne) + 2))
    for r in risultati:
        for quale, dati in r["libri"].items():
            t = dati["tempo"]
            righe.append(f"| {r['n']:,} | {quale} | {r['byte'] / 1e6:.1f} | "
                         + " | ".join(ms(t[c]) for c in colonne) + f" | {ms(dati['ricerca'])} |")
    righe.append("")
    righe.append("| N | book | " + " | ".join(f"peak MiB, {TITOLI[c]}" for c in
                                              ("salva", "aggiungi", "sort")) + " |")
    righe.append("| --: | --- | --: | --: | --: |")
    for r in risultati:
        for quale, dati in r["libri"].items():
            p = dati["picco"]
            righe.append(f"| {r['n']:,} | {quale} | " + " | ".join(
                f"{p[c] / 1024:.1f}" for c in ("salva", "aggiungi", "sort")) + " |")
    righe.append("")
    r = risultati[-1]
    righe.append(f"Ratios on {r['n']:,} contacts (search texts `{r['testo'][0]}` and "
                 f"`{r['testo'][1]}`, held by {r['trovati'][0]} and {r['trovati'][1]} contacts), "
                 "each book against the standard tools on its own bytes ("
                 + "; ".join(f"{q}: {d}" for q, d in LIBRI.items()) + "):")
    righe.append("")
    # The saved book also against the tools on the unordered book: `sort` takes less than
    # half the time on lines already in order.
    colonne_libri = [("unordered", "unordered"), ("saved", "saved"), ("saved", "unordered")]
    righe.append("| target | unordered | saved | saved, against the unordered book's tools "
                 "| limit | met |")
    righe.append("| --- |" + " --: |" * (len(colonne_libri) + 1) + " --- |")

    def controlli(dati, attrezzi):
        t, p = dati["tempo"], dati["picco"]
        a, pa = attrezzi["tempo"], attrezzi["picco"]
        return [
            ("open, leave / `sort`", t["apri"] / a["sort"], 0.3),
            ("open, save, leave / `sort`", t["salva"] / a["sort"], 0.5),
            ("open, add, save, leave / `sort`", t["aggiungi"] / a["sort"], 0.5),
            ("open, delete, leave (save) / `sort`", t["elimina"] / a["sort"], 0.5),
            ("search alone / `grep -F -c`", dati["ricerca"] / a["grep"], 2.0),
            ("`--cerca` / `grep -F -c`", t["cli_cerca"] / a["grep"], 3.0),
            ("`--mutt` / `grep -F -c`", t["cli_mutt"] / a["grep"], 3.0),
            ("`--cerca -i` / `grep -F -c`", t["cli_cerca_i"] / a["grep"], 3.0),
            ("`--mutt` surname and name, plain / `grep -F -c`", t["cli_mutt_nome"] / a["grep"], 3.0),
            ("`--esporta csv` to a file / `cp`", t["cli_csv"] / a["cp"], 2.0),
            # Not a target of issue 22: the same export against a copy that is flushed too.
            ("`--esporta csv` to a file / `cp`, then `sync` of the copy",
             t["cli_csv"] / a["cp_sync"], 1.0),
            ("peak memory of open, save, leave / `sort`'s", p["salva"] / pa["sort"], 1.0),
            ("peak memory of open, leave / `sort`'s", p["apri"] / pa["sort"], 1.0),
        ]

    per_libro = [controlli(r["libri"][q], r["libri"][rif]) for q, rif in colonne_libri]
    precedente = [x for x in risultati if x["n"] * 10 == r["n"]]
    if precedente:
        for colonna, (q, _) in zip(per_libro, colonne_libri):
            t, t0 = r["libri"][q]["tempo"], precedente[0]["libri"][q]["tempo"]
            for storia in STORIE:
                colonna.append((f"{TITOLI[storia]}: time at {r['n']:,} / at "
                                f"{precedente[0]['n']:,}", t[storia] / t0[storia], 11.0))
    for k, (nome, _, limite) in enumerate(per_libro[0]):
        valori = [colonna[k][1] for colonna in per_libro]
        righe.append(f"| {nome} | " + " | ".join(f"{v:.2f}" for v in valori) + f" | {limite:g} | "
                     + "/".join("yes" if v <= limite else "no" for v in valori) + " |")
    return "\n".join(righe)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programma", required=True, help="the rubrica executable")
    parser.add_argument("--n", default="1000,10000,100000,1000000",
                        help="comma-separated book sizes (default 1000,...,1000000)")
    parser.add_argument("--ripetizioni", type=int, default=7, help="runs per command")
    parser.add_argument("--cartella", help="where books are made and kept (default: a "
                        "temporary folder, removed at the end)")
    parser.add_argument("--dati", help="also write the medians here, for grafico.sh")
    parser.add_argument("--memoria", help="comma-separated book sizes whose peak memory of "
                        "open, save and export, and memory at rest, are measured once")
    parser.add_argument("--avvio", type=int, help="also time the command-line forms against "
                        "`--version` on a book of this many contacts (e.g. 1000)")
    parser.add_argument("--ripetizioni-avvio", type=int, default=50,
                        help="runs of each form for --avvio (default 50)")
    args = parser.parse_args(argv)
    programma = os.path.abspath(args.programma)
    dimensioni = [int(x) for x in args.n.split(",") if x]

    temporanea = None
    cartella = args.cartella
    if cartella is None:
        temporanea = tempfile.mkdtemp(prefix="rubrica-bench-")
        cartella = temporanea
    os.makedirs(cartella, exist_ok=True)
    carico_prima = os.getloadavg()
    try:
        avvii = None
        if args.avvio:
            print(f"measuring start-up at N = {args.avvio:,} ...", file=sys.stderr, flush=True)
            avvii = avvio(programma, cartella, args.avvio, args.ripetizioni_avvio)
        risultati = []
        for n in dimensioni:
            print(f"measuring N = {n:,} ...", file=sys.stderr, flush=True)
            risultati.append(misura_n(programma, cartella, n, args.ripetizioni))
        memorie = []
        for n in ([int(x) for x in args.memoria.split(",")] if args.memoria else []):
            print(f"measuring memory at N = {n:,} ...", file=sys.stderr, flush=True)
            memorie.append(memoria(programma, cartella, n))
    finally:
        if temporanea:
            shutil.rmtree(temporanea)
    carico_dopo = os.getloadavg()
    print("Load average (1, 5, 15 min) before the run: %.2f %.2f %.2f; after: %.2f %.2f %.2f"
          % (carico_prima + carico_dopo))
    print()
    if risultati:
        print(tabella(risultati, args.ripetizioni))
    if avvii:
        print()
        print(avvii)
    for testo in memorie:
        print()
        print(testo)
    if args.dati:
        with open(args.dati, "w") as f:
            colonne = STORIE + ["sort", "grep", "cat"] + FORME + ["cp"]
            f.write("# N " + " ".join(colonne) + " (median seconds, the unordered book)\n")
            for r in risultati:
                t = r["libri"]["unordered"]["tempo"]
                f.write(f"{r['n']} " + " ".join(f"{t[c]:.6f}" for c in colonne) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
