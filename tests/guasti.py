#!/usr/bin/env python3
"""Fault injection on saves and exports, with strace.

A book of 10,000 contacts is opened, one contact added and the book saved ('s'); an export
('w') rewrites an existing CSV file. A first run, traced, lists the system calls of the
save: the temporary file's openat, its writes, fsync and close, the rename over the book,
and the folder's openat, fsync and close. Then, for each of those calls in turn:

  * it fails with ENOSPC and with EIO, once and persistently (that call and every later
    call of its kind: the retry offered on leaving and the emergency copy fail too; for
    write, every later write of the save, since the screen needs write as well);
  * the program is killed with SIGKILL as it makes that call.

After every run the book (or the CSV file) is byte for byte the old one or the new one.
After a failure the error message was shown, the unsaved-changes flag is still set (the
exit question comes on 'e'), no temporary file is left and, while the program waits at
the question, it holds no descriptor but 0, 1 and 2 (and any whose close strace made fail,
since an injected call is never made). The strace log of every run must show the
injection on the intended call: a run that missed its target is run again, and a case whose
runs all missed fails.

    guasti.py --programma build/rubrica
"""

import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

PROGRAMMA = None
CONTATTI = 10000
CHIAMATE = ("openat", "write", "fsync", "close", "rename")
ERRORE_SCRITTURA = "\n\t\aErrore durante la scrittura dei dati su file!!!"
ERRORE_CSV = "\n\terrore durante la creazione del file CSV"
DOMANDA_USCITA = "Gli ultimi dati non sono stati salvati.Vuoi salvarli (s / n)?"
APRI = "nr\n."
AGGIUNGI = "aAnna\nVerdi\n3\nav\n"
SALVA = APRI + AGGIUNGI + "s.e"   # then the answer to the exit question, if it comes
ESPORTA = APRI + "w.e"

# Runs of a case whose injection missed its call before the case fails: in an instrumented
# build the calls before the save are now and then not as many as in the untouched run, so
# a count that lands elsewhere is aimed again.
TENTATIVI = 3

errori = 0
conti = {"falliti": 0, "uccisi": 0, "vecchio": 0, "nuovo": 0}


def ok(descrizione):
    print("ok   - " + descrizione)


def no(descrizione):
    global errori
    errori += 1
    print("FAIL - " + descrizione)


def controlla(condizione, descrizione):
    (ok if condizione else no)(descrizione)
    return condizione


def libro():
    righe = []
    for i in range(CONTATTI):
        righe.append("Nome%05d;Cognome%05d;06 %07d;n%d@example.it\n"
                     % (i, (i * 7919) % CONTATTI, i, i))
    return "".join(righe).encode()


class Cartella:
    """A fresh folder with the old book, an old CSV file and a fake opener on PATH."""

    def __init__(self, vecchio, csv_vecchio):
        self.percorso = tempfile.mkdtemp(prefix="rubrica-guasti-")
        self.bin = os.path.join(self.percorso, ".bin")
        os.mkdir(self.bin)
        self.registro = os.path.join(self.bin, "aperti")
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$1" >> "$REGISTRO"\n')
        os.chmod(opener, 0o755)
        self.scrivi("r", vecchio)
        self.scrivi("r.csv", csv_vecchio)

    def scrivi(self, nome, contenuto):
        with open(os.path.join(self.percorso, nome), "wb") as f:
            f.write(contenuto)

    def leggi(self, nome):
        try:
            with open(os.path.join(self.percorso, nome), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def estranei(self):
        """Files other than the book, the CSV file and the opener's folder."""
        return sorted(set(os.listdir(self.percorso)) - {"r", "r.csv", ".bin", "log"})

    def aperti(self):
        contenuto = self.leggi(".bin/aperti")
        return contenuto.decode().splitlines() if contenuto else []

    def togli(self):
        shutil.rmtree(self.percorso, ignore_errors=True)


def figlio_di(pid):
    """The process strace started: its one child."""
    fine = time.monotonic() + 5
    while time.monotonic() < fine:
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                figli = f.read().split()
            if figli:
                return int(figli[0])
        except OSError:
            pass
        time.sleep(0.01)
    return None


def esegui(cartella, strace, tasti, risposta=None):
    """Runs the program under `strace` with `tasti`; when the exit question appears, notes
    the program's descriptors and answers `risposta`. Returns (screen, errors, status,
    descriptors or None)."""
    # The emergency copy's fallback places are in the opener's folder, out of the checks.
    ambiente = dict(os.environ, PATH=cartella.bin + os.pathsep + os.environ.get("PATH", ""),
                    REGISTRO=cartella.registro, LC_ALL="C", HOME=cartella.bin,
                    TMPDIR=cartella.bin)
    # A sanitized build's leak check cannot run under a tracer.
    ambiente["ASAN_OPTIONS"] = ambiente.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    errori_file = tempfile.TemporaryFile()
    processo = subprocess.Popen(strace + [PROGRAMMA], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=errori_file,
                                cwd=cartella.percorso, env=ambiente)
    processo.stdin.write(tasti.encode())
    processo.stdin.flush()
    schermo = b""
    descrittori = None
    fine = time.monotonic() + 60
    while time.monotonic() < fine:
        pronti, _, _ = select.select([processo.stdout], [], [], 0.5)
        if pronti:
            blocco = os.read(processo.stdout.fileno(), 1 << 20)
            if not blocco:
                break
            schermo += blocco
            if DOMANDA_USCITA.encode() in schermo and descrittori is None:
                pid = figlio_di(processo.pid)
                if pid is not None:
                    descrittori = sorted(int(d) for d in os.listdir("/proc/%d/fd" % pid))
                processo.stdin.write((risposta or "n").encode())
                processo.stdin.close()
    if not processo.stdin.closed:
        processo.stdin.close()
    try:
        processo.wait(timeout=30)
    except subprocess.TimeoutExpired:
        processo.kill()
        processo.wait()
        no("the program did not end")
    errori_file.seek(0)
    return (schermo.decode("latin-1"), errori_file.read().decode("latin-1"),
            processo.returncode, descrittori)


def chiamate_del_salvataggio(log):
    """The calls of the save in a strace log: (name, number of that call among the calls of
    its name, line), from the temporary file's openat to the next write to the screen."""
    numeri = dict.fromkeys(CHIAMATE, 0)
    dentro = False
    scelte = []
    for riga in log:
        m = re.match(r"(\w+)\(", riga)
        if not m or m.group(1) not in numeri:
            continue
        nome = m.group(1)
        numeri[nome] += 1
        if nome == "openat" and "/.rubrica-" in riga:
            dentro = True
        if dentro and nome == "write" and riga.startswith("write(1"):
            break
        if dentro:
            scelte.append((nome, numeri[nome], riga))
    return scelte


def bersaglio(riga):
    """What a logged call acts on, to recognise it in another run: the decoded path of its
    descriptor or its path arguments, with the temporary file's random part blanked."""
    riga = re.sub(r"\) += .*", ")", riga)
    riga = re.sub(r"rubrica-guasti-\w+", "CARTELLA", riga)
    return re.sub(r"\.rubrica-\w{6}", ".rubrica-XXXXXX", riga)[:160]


def strace_per(cartella, iniezione, nome):
    return ["strace", "-f", "-o", os.path.join(cartella.percorso, "log"), "-y",
            "-e", "trace=" + nome, "-e", "inject=" + iniezione]


def righe_log(cartella, solo_programma=False):
    """The strace log's lines, without the process number -f puts first; only the
    program's own, not the opener's, when `solo_programma`."""
    with open(os.path.join(cartella.percorso, "log")) as f:
        righe = f.read().splitlines()
    programma = righe[0].split()[0] if righe else ""
    return [re.sub(r"^\d+ +", "", r) for r in righe
            if not solo_programma or r.split()[0] == programma]


def righe_iniettate(cartella):
    return [r for r in righe_log(cartella) if "(INJECTED" in r]


def prossima_scrittura(vecchio, numero, errno):
    """The number of the first write of the retry on leaving, after write `numero` failed:
    the screen needs write too, so a write failing persistently is that one and the
    retry's, both written into one `when` as a range with a step."""
    cartella = Cartella(vecchio, b"")
    esegui(cartella, strace_per(cartella, "write:error=%s:when=%d" % (errno, numero), "write"),
           SALVA, risposta="s.")
    righe = [r for r in righe_log(cartella) if r.startswith("write(")]
    cartella.togli()
    for k, riga in enumerate(righe[numero:], start=numero + 1):
        if "/.rubrica-" in riga:
            return k
    return None


def iniezione_colpita(cartella, riga):
    """Whether the first injection of the run in `cartella` fell on the call `riga` names, and
    what it fell on."""
    iniettate = righe_iniettate(cartella)
    return bool(iniettate) and bersaglio(iniettate[0]) == bersaglio(riga), iniettate[:2]


def uccisione_colpita(cartella, riga):
    """Whether the run in `cartella` was killed at the call `riga` names, and where it was."""
    log = righe_log(cartella)
    chiamate = [r for r in log if re.match(r"\w+\(", r)]
    return ("+++ killed by SIGKILL +++" in log and bool(chiamate) and
            bersaglio(chiamate[-1]) == bersaglio(riga)), chiamate[-1:]


def corsa_mirata(vecchio, csv_vecchio, strace, tasti, colpita, risposta=None):
    """Runs the program under `strace` with `tasti` in a new folder until `colpita(cartella)`
    says the fault fell on its call, TENTATIVI runs at most: the folder of the last run, its
    results (as esegui's), whether it fell there and where it fell."""
    tentativo = 1
    while True:
        cartella = Cartella(vecchio, csv_vecchio)
        esito = esegui(cartella, strace(cartella), tasti, risposta=risposta)
        centro, dove = colpita(cartella)
        if centro or tentativo == TENTATIVI:
            return cartella, esito, centro, dove
        print("     (run %d: the fault fell on %r: aimed again)" % (tentativo, dove))
        cartella.togli()
        tentativo += 1


def prova_salvataggio(vecchio, nuovo, nome, numero, riga, errno, persistente):
    quando = str(numero)
    if persistente and nome != "write":
        quando = "%d+" % numero
    elif persistente:
        ripresa = prossima_scrittura(vecchio, numero, errno)
        if ripresa is None:
            no("save: write #%d: no retry write found" % numero)
            return
        quando = "%d..%d+%d" % (numero, ripresa, ripresa - numero)
    modo = "persistently" if persistente else "once"
    descrizione = "save: %s #%d (%s) fails with %s %s" % (nome, numero, bersaglio(riga)[:60],
                                                          errno, modo)
    cartella, (schermo, err, stato, descrittori), colpita, _ = corsa_mirata(
        vecchio, b"",
        lambda c: strace_per(c, "%s:error=%s:when=%s" % (nome, errno, quando), nome),
        SALVA, lambda c: iniezione_colpita(c, riga), risposta="s." if persistente else "n")
    iniettate = righe_iniettate(cartella)
    dopo = cartella.leggi("r")
    if not controlla(colpita, descrizione + ": the injection hit that call"):
        print("     injected: %r" % iniettate[:2])
    fallito = ERRORE_SCRITTURA in schermo
    completato = "Salvati %d contatti nel file 'r' !!" % (CONTATTI + 1) in schermo
    conti["falliti"] += 1
    if dopo == vecchio:
        conti["vecchio"] += 1
        controlla(fallito and not completato,
                  descrizione + ": old book kept, the error message shown")
        controlla(DOMANDA_USCITA in schermo,
                  descrizione + ": the changes are still unsaved (exit question on 'e')")
        chiusi = {int(m.group(1)) for r in iniettate
                  for m in [re.match(r"close\((\d+)", r)] if m}
        controlla(descrittori is not None and set(descrittori) <= {0, 1, 2} | chiusi,
                  descrizione + ": no descriptor left open (has %s)" % descrittori)
        if persistente:
            # 's' at the exit question tried again and failed again; the emergency copy
            # then holds the new book, or the user was told it could not be written.
            # The copy goes to the book's folder or, failing that, to a fallback place.
            copia = cartella.leggi("r.save") or cartella.leggi(".bin/r.save")
            controlla(schermo.count(ERRORE_SCRITTURA) == 2 and
                      (copia == nuovo or "Impossibile scrivere le modifiche" in err),
                      descrizione + ": the retry failed too and the changes went to r.save "
                      "or the user was told")
            estranei = set(cartella.estranei()) - {"r.save"}
            atteso = 0 if copia == nuovo else 1
        else:
            estranei = set(cartella.estranei())
            atteso = 0
        controlla(not estranei, descrizione + ": no temporary file left %s" % sorted(estranei))
        controlla(not [n for n in os.listdir(cartella.bin) if n.startswith(".rubrica-")],
                  descrizione + ": no temporary file left in the fallback places")
        # Changes the user asked to keep that found no place at all: never status 0.
        controlla(stato == atteso, descrizione + ": exit status %d (got %s)" % (atteso, stato))
    elif dopo == nuovo:
        conti["nuovo"] += 1
        controlla(completato and not fallito and DOMANDA_USCITA not in schermo,
                  descrizione + ": the save completed, reported as such, with nothing unsaved")
        controlla(not cartella.estranei(),
                  descrizione + ": no temporary file left %s" % cartella.estranei())
    else:
        no(descrizione + ": the book is neither the old nor the new one (%s bytes)"
           % (None if dopo is None else len(dopo)))
    cartella.togli()


def prova_esportazione(vecchio, csv_vecchio, csv_nuovo, nome, numero, riga, errno):
    descrizione = "export: %s #%d (%s) fails with %s" % (nome, numero, bersaglio(riga)[:60], errno)
    cartella, (schermo, _, stato, _), colpita, _ = corsa_mirata(
        vecchio, csv_vecchio,
        lambda c: strace_per(c, "%s:error=%s:when=%d" % (nome, errno, numero), nome),
        ESPORTA, lambda c: iniezione_colpita(c, riga))
    controlla(colpita, descrizione + ": the injection hit that call")
    dopo = cartella.leggi("r.csv")
    conti["falliti"] += 1
    time.sleep(0.1)
    if dopo == csv_vecchio:
        conti["vecchio"] += 1
        controlla(ERRORE_CSV in schermo and "Creato il file" not in schermo and not cartella.aperti(),
                  descrizione + ": old CSV kept, the error shown, nothing launched")
    elif dopo == csv_nuovo:
        conti["nuovo"] += 1
        controlla("Creato il file 'r.csv' !!" in schermo and ERRORE_CSV not in schermo,
                  descrizione + ": the export completed and was reported")
    else:
        no(descrizione + ": the CSV file is neither the old nor the new one")
    controlla(not cartella.estranei(), descrizione + ": no temporary file left %s"
              % cartella.estranei())
    controlla(stato == 0, descrizione + ": exit status 0 (got %s)" % stato)
    cartella.togli()


def prova_uccisione(vecchio, nuovo, nome, numero, riga, tasti, file):
    descrizione = "%s: SIGKILL at %s #%d (%s)" % ("save" if file == "r" else "export", nome,
                                                  numero, bersaglio(riga)[:60])
    cartella, (schermo, _, stato, _), colpita, _ = corsa_mirata(
        vecchio, b"vecchio;csv;;\n",
        lambda c: strace_per(c, "%s:signal=SIGKILL:when=%d" % (nome, numero), nome),
        tasti, lambda c: uccisione_colpita(c, riga))
    controlla(colpita, descrizione + ": the signal came at that call")
    dopo = cartella.leggi(file)
    conti["uccisi"] += 1
    vecchio_file = vecchio if file == "r" else b"vecchio;csv;;\n"
    if dopo == vecchio_file:
        conti["vecchio"] += 1
        ok(descrizione + ": the old version is there, byte for byte")
    elif dopo == nuovo:
        conti["nuovo"] += 1
        ok(descrizione + ": the new version is there, byte for byte")
    else:
        no(descrizione + ": the file is neither version (%s bytes)"
           % (None if dopo is None else len(dopo)))
    controlla(stato != 0, descrizione + ": the program was killed (status %s)" % stato)
    rimasti = [n for n in cartella.estranei() if n.startswith(".rubrica-")]
    if rimasti:
        print("     (a killed save leaves its temporary file: %s)" % rimasti)
    cartella.togli()


def linea_di_base(vecchio, tasti, csv_vecchio=b""):
    """The untouched run: its strace log, the file it made, and its screen."""
    cartella = Cartella(vecchio, csv_vecchio)
    schermo, _, stato, _ = esegui(
        cartella, ["strace", "-f", "-o", os.path.join(cartella.percorso, "log"), "-y",
                   "-e", "trace=" + ",".join(CHIAMATE)], tasti)
    log = righe_log(cartella, solo_programma=True)
    risultato = (cartella.leggi("r"), cartella.leggi("r.csv"), schermo, stato)
    cartella.togli()
    return log, risultato


def linea_di_base_stabile(vecchio, tasti, csv_vecchio=b""):
    """linea_di_base until two runs in a row number the calls of the save alike, at most four
    runs: in an instrumented build the calls before it are now and then not as many."""
    precedenti = None
    for _ in range(4):
        log, risultato = linea_di_base(vecchio, tasti, csv_vecchio)
        numeri = [(n, k) for n, k, _ in chiamate_del_salvataggio(log)]
        if numeri == precedenti:
            break
        precedenti = numeri
    return log, risultato


def main():
    global PROGRAMMA
    parser = argparse.ArgumentParser()
    parser.add_argument("--programma", required=True)
    opzioni = parser.parse_args()
    PROGRAMMA = os.path.abspath(opzioni.programma)
    if shutil.which("strace") is None:
        print("FAIL - strace is missing")
        return 1
    inizio = time.monotonic()
    vecchio = libro()

    log, (nuovo, _, schermo, stato) = linea_di_base_stabile(vecchio, SALVA)
    controlla(stato == 0 and "Salvati %d contatti" % (CONTATTI + 1) in schermo and
              nuovo not in (None, vecchio), "untouched run: the save of %d contacts completes"
              % (CONTATTI + 1))
    salvataggio = chiamate_del_salvataggio(log)
    print("-- the save's calls: " + ", ".join("%s #%d" % (n, k) for n, k, _ in salvataggio))
    # The text may go out in several writes (a fixed buffer): one "write" in the sequence.
    sequenza = [n for k, (n, _, _) in enumerate(salvataggio) if k == 0 or n != salvataggio[k - 1][0]]
    controlla(sequenza[:5] == ["openat", "write", "fsync", "close", "rename"],
              "the save writes a temporary file, flushes it, closes it and renames it")
    for nome, numero, riga in salvataggio:
        for errno in ("ENOSPC", "EIO"):
            for persistente in (False, True):
                prova_salvataggio(vecchio, nuovo, nome, numero, riga, errno, persistente)

    csv_vecchio = b"vecchio;csv;;\n"
    log, (_, csv_nuovo, schermo, stato) = linea_di_base_stabile(vecchio, ESPORTA, csv_vecchio)
    controlla(stato == 0 and "Creato il file 'r.csv' !!" in schermo and
              csv_nuovo not in (None, csv_vecchio), "untouched run: the CSV export completes")
    esportazione = chiamate_del_salvataggio(log)
    print("-- the export's calls: " + ", ".join("%s #%d" % (n, k) for n, k, _ in esportazione))
    for nome, numero, riga in esportazione:
        for errno in ("ENOSPC", "EIO"):
            prova_esportazione(vecchio, csv_vecchio, csv_nuovo, nome, numero, riga, errno)

    for nome, numero, riga in salvataggio:
        prova_uccisione(vecchio, nuovo, nome, numero, riga, SALVA, "r")
    for nome, numero, riga in esportazione:
        prova_uccisione(vecchio, csv_nuovo, nome, numero, riga, ESPORTA, "r.csv")

    print("guasti: %d calls failed, %d killed; afterwards %d times the old file, %d times the "
          "new one, never anything else; %.0f s"
          % (conti["falliti"], conti["uccisi"], conti["vecchio"], conti["nuovo"],
             time.monotonic() - inizio))
    if errori:
        print("guasti: %d check(s) failed" % errori)
        return 1
    print("guasti: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
