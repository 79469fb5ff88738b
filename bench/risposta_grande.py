#!/usr/bin/env python3
"""The first download of a whole address book in one answer: rubrica --sincronizza into an
empty book, its wall time and its peak resident memory (/usr/bin/time -v), against a stand-in
CardDAV server on 127.0.0.1 that answers the sync-collection REPORT with every card and its
data in one multistatus (as Radicale does), made before anything is timed; with --radicale
and --xandikos, against those servers too (as bench/sincronizzazione.py starts them, the same
cards, read once and asked once for its changes before anything is timed; Xandikos gives no
data with the listing, and the download is then one addressbook-query).

Cards of some 360 bytes each (name, two numbers, an address, an e-mail, a note), so that
5,000 make an answer of about 3 MB and 100,000 one of about 57 MB; --foto N adds a book of N
such cards, each with a photo of 256 KiB (400 make an answer of about 110 MB). Each program given is run
--volte times at each size, the best wall time and the highest peak memory kept; the
machine's 1-minute load average is printed beside each figure, since it may be busy.

    risposta_grande.py --programma build/rubrica [--programma altro=percorso/rubrica]
                       [--n 5000,100000] [--volte 3] [--foto 400] [--radicale 5000]
                       [--xandikos 5000]
"""

import argparse
import base64
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import sincronizzazione as banco


FOTO = "PHOTO;ENCODING=b;TYPE=JPEG:" + "\r\n ".join(
    base64.b64encode(bytes(range(256)) * 768).decode()[i:i + 74] for i in range(0, 262144, 74))


def carta(i, foto=False):
    return carta_semplice(i).replace("END:VCARD", FOTO + "\r\nEND:VCARD") if foto else \
        carta_semplice(i)


def carta_semplice(i):
    return (f"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:g{i:06}-rubrica-bench-risposta-grande\r\n"
            f"N:Cognome{i};Nome{i};;;\r\nFN:Nome{i} Cognome{i}\r\n"
            f"TEL;TYPE=CELL:+39 333 {i:07}\r\nTEL;TYPE=WORK:+39 06 {i:07}\r\n"
            f"ADR;TYPE=HOME:;;Via Roma {i % 200 + 1};Roma;RM;00100;Italia\r\n"
            f"EMAIL:nome{i}.cognome{i}@esempio.it\r\nORG:Ditta {i % 97} S.r.l.\r\n"
            f"NOTE:dal telefono\\, scheda numero {i} della rubrica di prova\r\nEND:VCARD\r\n")


def risposta(href, prop):
    return (f"<d:response><d:href>{href}</d:href><d:propstat><d:prop>{prop}</d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")


def multistatus(risposte):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus xmlns:d="DAV:" '
            'xmlns:c="urn:ietf:params:xml:ns:carddav">' + "".join(risposte) +
            "</d:multistatus>").encode()


class Finto:
    """An address book of `n` cards at /ab/, read-only: discovery, and the whole book with
    its data in answer to a sync-collection."""

    def __init__(self, n, foto=False):
        libro = "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
        self.scoperta = multistatus([risposta("/ab/", libro)])
        self.tutto = multistatus(
            [risposta(f"/ab/g{i:06}.vcf",
                      f'<d:getetag>"e{i}"</d:getetag><c:address-data>{carta(i, foto)}</c:address-data>')
             for i in range(n)] + ["<d:sync-token>http://finto/1</d:sync-token>"])
        finto = self

        class Gestore(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def servi(self):
                lunghezza = int(self.headers.get("Content-Length") or 0)
                corpo = self.rfile.read(lunghezza) if lunghezza else b""
                if self.command == "PROPFIND":
                    dati = finto.scoperta
                elif self.command == "REPORT" and b"sync-collection" in corpo:
                    dati = finto.tutto
                else:
                    self.send_response(403)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(207)
                self.send_header("Content-Type", "application/xml; charset=utf-8")
                self.send_header("Content-Length", str(len(dati)))
                self.end_headers()
                self.wfile.write(dati)

        for metodo in ("PROPFIND", "REPORT", "PUT", "DELETE", "GET"):
            setattr(Gestore, "do_" + metodo, Gestore.servi)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
        self.server.daemon_threads = True
        self.filo = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.filo.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/ab/"
        self.dimensione = len(self.tutto)

    def ferma(self):
        self.server.shutdown()
        self.server.server_close()


class SuServer:
    """Radicale or Xandikos (as bench/sincronizzazione.py starts them) holding an address book
    of `n` of these cards."""

    def __init__(self, tipo, cartella, n):
        self.server = banco.avvia(tipo, cartella, banco.carica_test(
            os.path.join(banco.QUI, "..", "tests", "sincronizzazione.py")))
        percorso = self.server.nuova_rubrica("grande")
        if tipo == "radicale":
            dati = os.path.join(cartella, "dati", "collection-root", percorso.strip("/"))
            for i in range(n):
                with open(os.path.join(dati, f"g{i:06}.vcf"), "w", newline="") as f:
                    f.write(carta(i))
        else:
            for i in range(n):
                stato, _ = self.server.http("PUT", f"{percorso}g{i:06}.vcf", carta(i).encode(),
                                            {"Content-Type": "text/vcard"})
                assert stato in (200, 201, 204), stato
        for metodo, corpo, profondita in (
                ("PROPFIND", b'<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>', "1"),
                ("REPORT", banco.SINCRO, "0")):
            stato, _ = self.server.http(metodo, percorso, corpo,
                                        {"Depth": profondita, "Content-Type": "application/xml"})
            assert stato == 207, stato
        stato, tutto = self.server.http("REPORT", percorso, banco.QUERY.encode(),
                                        {"Depth": "1", "Content-Type": "application/xml"})
        assert stato == 207, stato
        self.dimensione = len(tutto)
        self.versione = self.server.versione
        chi = f"{banco.UTENTE}@" if self.server.autenticato else ""
        self.url = f"http://{chi}127.0.0.1:{self.server.porta}{percorso}"

    def ferma(self):
        self.server.ferma()


def misura(programma, url, cartella):
    """One first download into an empty book: (wall seconds, peak KiB, lines of the book)."""
    libro = os.path.join(cartella, "rubrica.txt")
    for f in os.listdir(cartella):
        os.unlink(os.path.join(cartella, f))
    open(libro, "w").close()
    with open(os.path.join(cartella, ".netrc"), "w") as f:
        f.write(f"machine 127.0.0.1 login {banco.UTENTE} password {banco.PASSWORD}\n")
    os.chmod(os.path.join(cartella, ".netrc"), 0o600)
    env = dict(os.environ, HOME=cartella)
    inizio = time.monotonic()
    esito = subprocess.run(["/usr/bin/time", "-v", programma, "--sincronizza", url, libro],
                           capture_output=True, text=True, env=env, timeout=600)
    secondi = time.monotonic() - inizio
    if esito.returncode != 0:
        raise RuntimeError(f"{programma}: {esito.stderr[-500:]}")
    picco = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", esito.stderr).group(1))
    with open(libro) as f:
        righe = sum(1 for _ in f)
    return secondi, picco, righe


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--programma", action="append", required=True,
                   help="the program to run, as NAME=PATH or PATH; may be repeated")
    a.add_argument("--n", default="5000,100000")
    a.add_argument("--volte", type=int, default=3)
    a.add_argument("--radicale", default="", help="the counts of cards to try on Radicale too")
    a.add_argument("--foto", default="", help="the counts of cards with a photo to try")
    a.add_argument("--xandikos", default="", help="the counts of cards to try on Xandikos too")
    arg = a.parse_args()
    programmi = [p.split("=", 1) if "=" in p else [p, p] for p in arg.programma]
    cartella = tempfile.mkdtemp(prefix="rubrica-risposta-grande-")
    casa = os.path.join(cartella, "casa")
    prove = [("stand-in", int(x)) for x in arg.n.split(",") if x]
    prove += [("stand-in, photos", int(x)) for x in arg.foto.split(",") if x]
    prove += [("Radicale", int(x)) for x in arg.radicale.split(",") if x]
    prove += [("Xandikos", int(x)) for x in arg.xandikos.split(",") if x]
    try:
        print("| server | cards | answer (MB) | program | wall (s) | peak RSS (MiB) | load |")
        print("| --- | ---: | ---: | --- | ---: | ---: | ---: |")
        for dove, n in prove:
            if dove in ("Radicale", "Xandikos"):
                finto = SuServer(dove.lower(), os.path.join(cartella, f"{dove}-{n}"), n)
                dove = finto.versione
            else:
                finto = Finto(n, dove.endswith("photos"))
            os.makedirs(casa, exist_ok=True)
            try:
                for nome, percorso in programmi:
                    tempi, picchi = [], []
                    carico = os.getloadavg()[0]
                    for _ in range(arg.volte):
                        secondi, picco, righe = misura(os.path.abspath(percorso), finto.url,
                                                       casa)
                        if righe != n:
                            raise RuntimeError(f"{nome}: {righe} lines for {n} cards")
                        tempi.append(secondi)
                        picchi.append(picco)
                    print(f"| {dove} | {n:,} | {finto.dimensione / 1e6:.1f} | {nome} | "
                          f"{min(tempi):.2f} | "
                          f"{max(picchi) / 1024:.0f} | {carico:.2f} |", flush=True)
            finally:
                finto.ferma()
    finally:
        shutil.rmtree(cartella, True)


if __name__ == "__main__":
    sys.exit(main())
