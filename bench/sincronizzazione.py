#!/usr/bin/env python3
"""The first sync of N contacts both ways and a sync with nothing to do, against a Radicale
started here on 127.0.0.1, for rubrica --sincronizza and, side by side, for vdirsyncer doing
the same transfer between the same server and a folder of .vcf files.

For each run: wall time, the client's own CPU time (user + system of the child, so that the
server's and the machine's other work stay out of it), the requests the server received and
the time it spent answering them (both from its log: the sum of the times it gives for each
answer). Prints a Markdown table, with the machine's load average before and after.

The cards to download are written straight into the server's folder; before anything is timed
each of the two address books is read once with a PROPFIND (Depth 1), so that the server's
first reading of its files (several seconds per thousand cards) falls on neither client, as
for an address book that a phone filled through the server.

Radicale's PUT of a new card compares its UID with every card of the address book, so an
upload costs the server time that grows with the square of N: --carica sets the upload's
count apart from the download's.

    sincronizzazione.py --programma build/rubrica [--n 5000] [--carica N]
"""

import argparse
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import uuid

UTENTE, PASSWORD = "mario", "segreta"


def porta_libera():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Radicale:
    def __init__(self, cartella):
        self.cartella = cartella
        self.porta = porta_libera()
        utenti = os.path.join(cartella, "utenti")
        with open(utenti, "w") as f:
            f.write(f"{UTENTE}:{PASSWORD}\n")
        conf = os.path.join(cartella, "conf")
        with open(conf, "w") as f:
            f.write(f"[server]\nhosts = 127.0.0.1:{self.porta}\n"
                    f"[auth]\ntype = htpasswd\nhtpasswd_filename = {utenti}\n"
                    "htpasswd_encryption = plain\n"
                    f"[storage]\nfilesystem_folder = {cartella}/dati\n"
                    "[rights]\ntype = owner_only\n[logging]\nlevel = info\n")
        self.log = os.path.join(cartella, "log")
        self.processo = subprocess.Popen(["radicale", "--config", conf], stdin=subprocess.DEVNULL,
                                         stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        fine = time.monotonic() + 20
        while time.monotonic() < fine:
            try:
                socket.create_connection(("127.0.0.1", self.porta), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("radicale non parte")

    def richieste(self):
        """Requests received so far, and the seconds spent answering them."""
        quante, secondi = 0, 0.0
        with open(self.log, errors="replace") as f:
            for riga in f:
                if re.search(r"\b[A-Z]+ request for ", riga):
                    quante += 1
                elif m := re.search(r"\b[A-Z]+ response status for .* in ([0-9.]+) seconds", riga):
                    secondi += float(m.group(1))
        return quante, secondi

    def leggi(self, percorso):
        """One PROPFIND (Depth 1) of the address book, untimed: the server reads its files."""
        corpo = ('<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><D:getetag/>'
                 '</D:prop></D:propfind>')
        subprocess.run(["curl", "-sf", "-o", "/dev/null", "-u", f"{UTENTE}:{PASSWORD}", "-X",
                        "PROPFIND", "-H", "Depth: 1", "-H", "Content-Type: application/xml",
                        "--data", corpo, f"http://127.0.0.1:{self.porta}{percorso}"], check=True)

    def rubrica(self, nome):
        """A new, empty address book; its path."""
        percorso = f"/{UTENTE}/{nome}/"
        corpo = ('<?xml version="1.0"?><D:mkcol xmlns:D="DAV:" '
                 'xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype>'
                 '<D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>')
        subprocess.run(["curl", "-sf", "-o", "/dev/null", "-u", f"{UTENTE}:{PASSWORD}", "-X", "MKCOL",
                        "-H", "Content-Type: application/xml", "--data", corpo,
                        f"http://127.0.0.1:{self.porta}{percorso}"], check=True)
        return percorso

    def riempi(self, percorso, n):
        """N cards stored straight into the collection's folder, as Radicale keeps them."""
        cartella = os.path.join(self.cartella, "dati", "collection-root", percorso.strip("/"))
        for i in range(n):
            uid = str(uuid.uuid4())
            with open(os.path.join(cartella, uid + ".vcf"), "w", newline="") as f:
                f.write(f"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:{uid}\r\nN:Cognome{i};Nome{i};;;\r\n"
                        f"FN:Nome{i} Cognome{i}\r\nTEL;TYPE=CELL:+39 06 {i:07}\r\n"
                        f"EMAIL:nome{i}@esempio.it\r\nNOTE:dal telefono\r\nEND:VCARD\r\n")

    def ferma(self):
        self.processo.terminate()
        self.processo.wait()


def misura(comando, server, env, cwd=None):
    """Runs `comando`; returns wall seconds, child CPU seconds, the server's requests and its
    seconds answering them."""
    prima_rich, prima_server = server.richieste()
    prima = resource.getrusage(resource.RUSAGE_CHILDREN)
    inizio = time.monotonic()
    r = subprocess.run(comando, stdin=subprocess.DEVNULL, capture_output=True, env=env, cwd=cwd)
    parete = time.monotonic() - inizio
    dopo = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        sys.exit(f"{comando[0]} non riuscito ({r.returncode}): {r.stderr.decode()[-2000:]}")
    time.sleep(0.3)  # the server's log catches up
    cpu = (dopo.ru_utime - prima.ru_utime) + (dopo.ru_stime - prima.ru_stime)
    richieste, secondi = server.richieste()
    return parete, cpu, richieste - prima_rich, secondi - prima_server


def vdirsyncer_config(cartella, url, nome):
    base = os.path.join(cartella, nome)
    os.makedirs(os.path.join(base, "vcf"))
    conf = os.path.join(base, "config")
    with open(conf, "w") as f:
        f.write(f'[general]\nstatus_path = "{base}/stato/"\n\n'
                '[pair p]\na = "locale"\nb = "server"\ncollections = null\n'
                'conflict_resolution = "a wins"\n\n'
                f'[storage locale]\ntype = "filesystem"\npath = "{base}/vcf/"\nfileext = ".vcf"\n\n'
                f'[storage server]\ntype = "carddav"\nurl = "{url}"\n'
                f'username = "{UTENTE}"\npassword = "{PASSWORD}"\n')
    return conf, os.path.join(base, "vcf")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--programma", required=True)
    parser.add_argument("--n", type=int, default=5000, help="cards downloaded")
    parser.add_argument("--carica", type=int, help="contacts uploaded (default: --n)")
    opzioni = parser.parse_args()
    programma = os.path.abspath(opzioni.programma)
    n = opzioni.n
    n_su = opzioni.carica if opzioni.carica is not None else n
    carico_prima = os.getloadavg()
    inizio = time.monotonic()
    cartella = tempfile.mkdtemp(prefix="rubrica-bench-sync-")
    server = Radicale(cartella)
    try:
        casa = os.path.join(cartella, "casa")
        os.mkdir(casa)
        with open(os.path.join(casa, ".netrc"), "w") as f:
            f.write(f"machine 127.0.0.1 login {UTENTE} password {PASSWORD}\n")
        os.chmod(os.path.join(casa, ".netrc"), 0o600)
        env = dict(os.environ, HOME=casa, LANG="C.UTF-8")
        base = f"http://127.0.0.1:{server.porta}"
        righe = []

        # Download: N cards on the server into an empty book, and into an empty folder.
        giu_r = server.rubrica("giu-rubrica")
        server.riempi(giu_r, n)
        giu_v = server.rubrica("giu-vdirsyncer")
        server.riempi(giu_v, n)
        server.leggi(giu_r)
        server.leggi(giu_v)
        libro = os.path.join(cartella, "giu.txt")
        url = f"http://{UTENTE}@127.0.0.1:{server.porta}{giu_r}"
        righe.append(("scarica", n, "rubrica",
                      *misura([programma, "--sincronizza", url, libro], server, env)))
        conf, vcf = vdirsyncer_config(cartella, base + giu_v, "giu")
        subprocess.run(["vdirsyncer", "-c", conf, "discover"], env=env, check=True,
                       capture_output=True)
        righe.append(("scarica", n, "vdirsyncer", *misura(["vdirsyncer", "-c", conf, "sync"], server, env)))
        assert len(os.listdir(vcf)) == n, len(os.listdir(vcf))
        with open(libro) as f:
            assert sum(1 for _ in f) == n

        # Nothing to do.
        righe.append(("niente da fare", n, "rubrica",
                      *misura([programma, "--sincronizza", libro], server, env)))
        righe.append(("niente da fare", n, "vdirsyncer",
                      *misura(["vdirsyncer", "-c", conf, "sync"], server, env)))

        # Upload: a book of N contacts, and a folder of N cards, into empty address books.
        su_r = server.rubrica("su-rubrica")
        su_v = server.rubrica("su-vdirsyncer")
        libro_su = os.path.join(cartella, "su.txt")
        with open(libro_su, "w") as f:
            for i in range(n_su):
                f.write(f"Nome{i};Cognome{i};+39 06 {i:07};nome{i}@esempio.it\n")
        url = f"http://{UTENTE}@127.0.0.1:{server.porta}{su_r}"
        righe.append(("carica", n_su, "rubrica",
                      *misura([programma, "--sincronizza", url, libro_su], server, env)))
        conf, vcf = vdirsyncer_config(cartella, base + su_v, "su")
        origine = os.path.join(cartella, "dati", "collection-root", giu_v.strip("/"))
        for nome in sorted(x for x in os.listdir(origine) if x.endswith(".vcf"))[:n_su]:
            shutil.copy(os.path.join(origine, nome), vcf)
        subprocess.run(["vdirsyncer", "-c", conf, "discover"], env=env, check=True,
                       capture_output=True)
        righe.append(("carica", n_su, "vdirsyncer",
                      *misura(["vdirsyncer", "-c", conf, "sync"], server, env)))
        for percorso in (su_r, su_v):
            carte = os.path.join(cartella, "dati", "collection-root", percorso.strip("/"))
            assert sum(1 for x in os.listdir(carte) if x.endswith(".vcf")) == n_su

        carico_dopo = os.getloadavg()
        versione = subprocess.run(['radicale', '--version'], capture_output=True,
                                  text=True).stdout.strip()
        print(f"Radicale {versione}; carico medio della macchina prima "
              f"{' '.join(f'{x:.2f}' for x in carico_prima)}, dopo "
              f"{' '.join(f'{x:.2f}' for x in carico_dopo)}; "
              f"in tutto {time.monotonic() - inizio:.0f} s\n")
        print("| sincronizzazione | contatti | client | tempo reale (s) | CPU del client (s) "
              "| richieste | tempo del server (s) |")
        print("| --- | ---: | --- | ---: | ---: | ---: | ---: |")
        for cosa, quanti, chi, parete, cpu, richieste, secondi in righe:
            print(f"| {cosa} | {quanti:,} | {chi} | {parete:.2f} | {cpu:.2f} | {richieste} "
                  f"| {secondi:.2f} |")
    finally:
        server.ferma()
        shutil.rmtree(cartella, ignore_errors=True)


if __name__ == "__main__":
    main()
