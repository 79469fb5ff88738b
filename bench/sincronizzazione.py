#!/usr/bin/env python3
"""rubrica --sincronizza side by side with vdirsyncer (Basic for both) against CardDAV servers
started here on 127.0.0.1: Radicale, Xandikos, Cyrus and sabre/dav (the last two as the sync
stories start them, tests/sincronizzazione.py; left out where this machine cannot run them).

For each server and each count of cards: one addressbook-query asking for every card (the
yardstick of a download), then for each client the first download of the address book into an
empty book or folder, a sync with nothing to do, and a sync after one card changed on the
server; for each server once, the first upload of --carica contacts into an empty address book.
Each figure: wall time, the client's own CPU time (user + system of the child alone), the
requests it sent and the bytes both ways, counted by a relay on 127.0.0.1 that every client
request passes through, and the machine's load average (1 minute) when the run started, since
these figures come from a machine that may be busy. A client run that takes longer than
--limite seconds is stopped and marked so (vdirsyncer's download of 5,000 cards on Xandikos
takes some five minutes); its later rows are left out.

The cards are put on the server before anything is timed, as a phone would have filled the
address book, and the address book is read once with a PROPFIND and asked once for its changes
(sync-collection) first, as a phone syncing through the server would have done, so that the
server's first reading of its files and its first history of them fall on neither client.

    sincronizzazione.py --programma build/rubrica [--n 1000,5000] [--carica 1000]
                        [--server radicale,xandikos,cyrus,sabre] [--limite 150]
                        [--storie tests/sincronizzazione.py]
"""

import argparse
import base64
import http.client
import importlib.machinery
import os
import re
import resource
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import types

UTENTE, PASSWORD = "mario", "segreta"
QUI = os.path.dirname(os.path.abspath(__file__))
MKCOL = ('<?xml version="1.0"?><D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">'
         '<D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>'
         '</D:prop></D:set></D:mkcol>')
QUERY = ('<?xml version="1.0"?><C:addressbook-query xmlns:D="DAV:" '
         'xmlns:C="urn:ietf:params:xml:ns:carddav"><D:prop><D:getetag/><C:address-data/>'
         '</D:prop><C:filter/></C:addressbook-query>')

SINCRO = (b'<?xml version="1.0"?><D:sync-collection xmlns:D="DAV:"><D:sync-token/>'
          b'<D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop></D:sync-collection>')


def porta_libera():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def attendi_porta(porta, secondi=30):
    fine = time.monotonic() + secondi
    while time.monotonic() < fine:
        try:
            socket.create_connection(("127.0.0.1", porta), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nessun server sulla porta {porta}")


def carta(i, telefono=None):
    return (f"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:b{i:05}-rubrica-bench\r\nN:Cognome{i};Nome{i};;;\r\n"
            f"FN:Nome{i} Cognome{i}\r\nTEL;TYPE=CELL:{telefono or f'+39 06 {i:07}'}\r\n"
            f"EMAIL:nome{i}@esempio.it\r\nNOTE:dal telefono\r\nEND:VCARD\r\n")


class Rele:
    """A TCP relay on a free port of 127.0.0.1 in front of `porta`: counts the bytes both ways
    and the HTTP requests that pass. With `ritardo` each answer's first bytes wait that many
    seconds, as over a network with that round trip."""

    def __init__(self, porta, ritardo=0.0):
        self.destinazione = porta
        self.ritardo = ritardo
        self.richieste = self.byte = 0
        self.blocco = threading.Lock()
        self.ascolto = socket.socket()
        self.ascolto.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.ascolto.bind(("127.0.0.1", 0))
        self.ascolto.listen(64)
        self.porta = self.ascolto.getsockname()[1]
        threading.Thread(target=self.accetta, daemon=True).start()

    def conti(self):
        with self.blocco:
            return self.richieste, self.byte

    def accetta(self):
        while True:
            try:
                cliente, _ = self.ascolto.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.destinazione))
            except OSError:
                cliente.close()
                continue
            attesa = threading.Event()
            threading.Thread(target=self.pompa, args=(cliente, server, True, attesa),
                             daemon=True).start()
            threading.Thread(target=self.pompa, args=(server, cliente, False, attesa),
                             daemon=True).start()

    @staticmethod
    def richieste_in(flusso, dati):
        """The requests whose head ends in `dati`, read on from `flusso` ([bytes not yet
        read as a whole head, body bytes still to skip]): heads, then bodies by their
        Content-Length (a chunked body up to its last chunk)."""
        flusso[0] += dati
        quante = 0
        while True:
            if flusso[1] == "chunked":
                fine = flusso[0].find(b"\r\n0\r\n\r\n")
                if fine < 0:
                    flusso[0] = flusso[0][-8:]
                    return quante
                flusso[0], flusso[1] = flusso[0][fine + 7:], 0
            salta = min(flusso[1], len(flusso[0]))
            flusso[0], flusso[1] = flusso[0][salta:], flusso[1] - salta
            if flusso[1]:
                return quante
            fine = flusso[0].find(b"\r\n\r\n")
            if fine < 0:
                return quante
            testa, flusso[0] = flusso[0][:fine].lower(), flusso[0][fine + 4:]
            quante += 1
            if m := re.search(rb"\r\ncontent-length:\s*(\d+)", testa):
                flusso[1] = int(m.group(1))
            elif re.search(rb"\r\ntransfer-encoding:[^\r]*chunked", testa):
                flusso[1] = "chunked"

    def pompa(self, da, a, andata, attesa):
        flusso = [b"", 0]
        try:
            while dati := da.recv(65536):
                if andata:
                    nuove = self.richieste_in(flusso, dati)
                    attesa.set()
                elif self.ritardo and attesa.is_set():
                    attesa.clear()
                    time.sleep(self.ritardo)
                    nuove = 0
                else:
                    nuove = 0
                with self.blocco:
                    self.richieste += nuove
                    self.byte += len(dati)
                a.sendall(dati)
        except OSError:
            pass
        finally:
            for s in (da, a):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()

    def ferma(self):
        self.ascolto.close()


class Http:
    """Requests to a server for the benchmark's own work (filling, changing, the yardstick
    query), on one kept connection where the server keeps it."""

    def __init__(self, porta, autenticato):
        self.porta = porta
        self.intestazioni = {}
        if autenticato:
            self.intestazioni["Authorization"] = "Basic " + base64.b64encode(
                f"{UTENTE}:{PASSWORD}".encode()).decode()
        self.conn = None

    def __call__(self, metodo, percorso, corpo=b"", intestazioni=None):
        for tentativo in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.porta, timeout=600)
            try:
                self.conn.request(metodo, percorso, body=corpo,
                                  headers={**self.intestazioni, **(intestazioni or {})})
                r = self.conn.getresponse()
                dati = r.read()
                if r.getheader("Connection", "").lower() == "close" or r.version == 10:
                    self.conn.close()
                    self.conn = None
                return r.status, dati
            except (OSError, http.client.HTTPException):
                self.conn.close()
                self.conn = None
                if tentativo:
                    raise
        raise AssertionError


class Radicale:
    """Radicale with plain htpasswd (a bcrypt check would cost the server ~60 ms a request)."""
    tipo = "radicale"
    autenticato = True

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
                    "[rights]\ntype = owner_only\n")
        self.processo = subprocess.Popen(["radicale", "--config", conf], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        attendi_porta(self.porta)
        self.versione = "Radicale " + subprocess.run(["radicale", "--version"], text=True,
                                                     capture_output=True).stdout.strip()
        self.http = Http(self.porta, True)

    def nuova_rubrica(self, nome):
        percorso = f"/{UTENTE}/{nome}/"
        stato, _ = self.http("MKCOL", percorso, MKCOL, {"Content-Type": "application/xml"})
        assert stato == 201, stato
        return percorso

    def riempi(self, percorso, n):
        cartella = os.path.join(self.cartella, "dati", "collection-root", percorso.strip("/"))
        for i in range(n):
            with open(os.path.join(cartella, f"b{i:05}.vcf"), "w", newline="") as f:
                f.write(carta(i))

    def ferma(self):
        self.processo.terminate()
        self.processo.wait()


class DaiTest:
    """Xandikos, Cyrus or sabre/dav (Basic) as the sync stories start them."""

    def __init__(self, modulo, tipo, nome):
        self.server = modulo.Server(tipo)
        self.nome = nome
        self.tipo = tipo
        self.porta = self.server.porta
        self.autenticato = tipo != "xandikos"
        self.http = Http(self.porta, self.autenticato)
        self.versione = {"xandikos": "Xandikos", "cyrus": "Cyrus", "sabre-basic": "sabre/dav",
                         "davical": "DAViCal"}[tipo]
        if tipo == "xandikos":
            uscita = subprocess.run(["xandikos", "--version"], text=True, capture_output=True)
            self.versione += " " + (uscita.stdout + uscita.stderr).split()[-1]
        else:
            pacchetto = {"cyrus": "cyrus-imapd", "sabre-basic": "php-sabre-dav",
                         "davical": "davical"}[tipo]
            self.versione += " " + subprocess.run(
                ["dpkg-query", "-W", "-f", "${Version}", pacchetto], text=True,
                capture_output=True).stdout

    def nuova_rubrica(self, nome):
        percorso = self.server.casa + nome + "/"
        stato, _ = self.http("MKCOL", percorso, MKCOL, {"Content-Type": "application/xml"})
        assert stato == 201, stato
        return percorso

    def riempi(self, percorso, n):
        if self.tipo == "sabre-basic":
            # Straight into its tables: `php -S` answers one request at a time.
            db = sqlite3.connect(os.path.join(self.server.cartella, "dati.sqlite"))
            (libro,) = db.execute("SELECT id FROM addressbooks WHERE uri = ?",
                                  (percorso.rstrip("/").rsplit("/", 1)[1],)).fetchone()
            adesso = int(time.time())
            db.executemany("INSERT INTO cards (addressbookid, carddata, uri, lastmodified) "
                           "VALUES (?, ?, ?, ?)",
                           ((libro, carta(i).encode(), f"b{i:05}.vcf", adesso) for i in range(n)))
            db.commit()
            db.close()
            return
        for i in range(n):
            stato, _ = self.http("PUT", f"{percorso}b{i:05}.vcf", carta(i).encode(),
                                 {"Content-Type": "text/vcard"})
            assert stato in (200, 201, 204), stato

    def ferma(self):
        self.server.ferma()


def carica_test(percorso):
    """The sync stories' module at `percorso`, for its servers."""
    sys.path.insert(0, os.path.join(QUI, "..", "tests"))  # its own helpers
    caricatore = importlib.machinery.SourceFileLoader("sincronizzazione_storie", percorso)
    modulo = types.ModuleType(caricatore.name)
    modulo.__file__ = percorso
    caricatore.exec_module(modulo)
    return modulo


def avvia(tipo, cartella, modulo):
    if tipo == "radicale":
        os.mkdir(cartella)
        return Radicale(cartella)
    nomi = {"xandikos": ("xandikos", "Xandikos"), "cyrus": ("cyrus", "Cyrus"),
            "sabre": ("sabre-basic", "sabre/dav"), "davical": ("davical", "DAViCal")}
    if tipo not in nomi:
        sys.exit(f"server sconosciuto: {tipo}")
    if tipo != "xandikos" and not hasattr(modulo, "CYRUS"):
        raise RuntimeError("tests/sincronizzazione.py non sa ancora avviare " + nomi[tipo][1])
    return DaiTest(modulo, *nomi[tipo])


def misura(comando, rele, env, limite):
    """Runs `comando`: wall seconds, child CPU seconds, requests, bytes, load; wall None when
    it ran past `limite` seconds (and was stopped)."""
    carico = os.getloadavg()[0]
    prima_r, prima_b = rele.conti()
    prima = resource.getrusage(resource.RUSAGE_CHILDREN)
    inizio = time.monotonic()
    p = subprocess.Popen(comando, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env)
    try:
        out, err = p.communicate(timeout=limite)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return None, 0.0, 0, 0, carico
    parete = time.monotonic() - inizio
    dopo = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        sys.exit(f"{comando[0]} non riuscito ({p.returncode}): {err.decode()[-2000:]}")
    cpu = (dopo.ru_utime - prima.ru_utime) + (dopo.ru_stime - prima.ru_stime)
    richieste, byte = rele.conti()
    return parete, cpu, richieste - prima_r, byte - prima_b, carico


def vdirsyncer_config(cartella, url, nome, autenticato):
    base = os.path.join(cartella, nome)
    os.makedirs(os.path.join(base, "vcf"))
    conf = os.path.join(base, "config")
    with open(conf, "w") as f:
        f.write(f'[general]\nstatus_path = "{base}/stato/"\n\n'
                '[pair p]\na = "locale"\nb = "server"\ncollections = null\n'
                'conflict_resolution = "a wins"\n\n'
                f'[storage locale]\ntype = "filesystem"\npath = "{base}/vcf/"\nfileext = ".vcf"\n\n'
                f'[storage server]\ntype = "carddav"\nurl = "{url}"\n')
        if autenticato:
            f.write(f'username = "{UTENTE}"\npassword = "{PASSWORD}"\nauth = "basic"\n')
    return conf, os.path.join(base, "vcf")


def righe_libro(percorso):
    with open(percorso) as f:
        return sum(1 for _ in f)


def misura_server(server, cartella, contati, n_su, limite, env, programma):
    """The rows of one server."""
    rele = Rele(server.porta)
    righe = []
    chi = f"{UTENTE}@" if server.autenticato else ""
    base = f"http://127.0.0.1:{rele.porta}"
    try:
        for n in contati:
            ab = server.nuova_rubrica(f"giu{n}")
            server.riempi(ab, n)
            # As a phone that filled it through the server would have left it: read whole
            # once, and asked for its changes once (Radicale keeps a history entry of every
            # card from the first such request: some 6 s at 5,000 cards, paid once).
            stato, _ = server.http("PROPFIND", ab, b'<propfind xmlns="DAV:"><prop><getetag/>'
                                   b'</prop></propfind>',
                                   {"Depth": "1", "Content-Type": "application/xml"})
            assert stato == 207, stato
            stato, _ = server.http("REPORT", ab, SINCRO, {"Depth": "0",
                                                          "Content-Type": "application/xml"})
            assert stato in (207, 403), stato
            carico = os.getloadavg()[0]
            inizio = time.monotonic()
            stato, dati = server.http("REPORT", ab, QUERY.encode(),
                                      {"Depth": "1", "Content-Type": "application/xml"})
            parete = time.monotonic() - inizio
            assert stato == 207 and dati.count(b"BEGIN:VCARD") == n, (stato, dati[:300])
            righe.append(("una addressbook-query", n, "(una richiesta)", parete, None, 1, len(dati),
                          carico))

            libro = os.path.join(cartella, f"{server.tipo}-{n}.txt")
            url = f"http://{chi}127.0.0.1:{rele.porta}{ab}"
            conf, vcf = vdirsyncer_config(cartella, base + ab, f"v-{server.tipo}-{n}",
                                          server.autenticato)
            subprocess.run(["vdirsyncer", "-c", conf, "discover"], env=env, check=True,
                           capture_output=True)
            vivo = {"rubrica": True, "vdirsyncer": True}
            comandi = {"rubrica": [programma, "--sincronizza", url, libro],
                       "vdirsyncer": ["vdirsyncer", "-c", conf, "sync"]}
            for cosa in ("primo scaricamento", "niente da fare", "una scheda cambiata"):
                if cosa == "una scheda cambiata":
                    stato, _ = server.http("PUT", f"{ab}b00007.vcf",
                                           carta(7, "+39 333 0000007").encode(),
                                           {"Content-Type": "text/vcard"})
                    assert stato in (200, 201, 204), stato
                for cliente in ("rubrica", "vdirsyncer"):
                    if not vivo[cliente]:
                        continue
                    comando = comandi[cliente]
                    if cliente == "rubrica" and cosa != "primo scaricamento":
                        comando = [programma, "--sincronizza", libro]
                    riga = misura(comando, rele, env, limite)
                    vivo[cliente] = riga[0] is not None
                    righe.append((cosa, n, cliente, *riga))
                    print(server.versione, *righe[-1], file=sys.stderr, flush=True)
                if cosa == "primo scaricamento":
                    if vivo["rubrica"]:
                        assert righe_libro(libro) == n, righe_libro(libro)
                    if vivo["vdirsyncer"]:
                        assert len(os.listdir(vcf)) == n, len(os.listdir(vcf))

        # The first upload.
        su_r = server.nuova_rubrica("su-rubrica")
        su_v = server.nuova_rubrica("su-vdirsyncer")
        libro_su = os.path.join(cartella, f"su-{server.tipo}.txt")
        with open(libro_su, "w") as f:
            for i in range(n_su):
                f.write(f"Nome{i};Cognome{i};+39 06 {i:07};nome{i}@esempio.it\n")
        riga = misura([programma, "--sincronizza", f"http://{chi}127.0.0.1:{rele.porta}{su_r}",
                       libro_su], rele, env, limite)
        righe.append(("primo caricamento", n_su, "rubrica", *riga))
        conf, vcf = vdirsyncer_config(cartella, base + su_v, f"su-{server.tipo}",
                                      server.autenticato)
        for i in range(n_su):
            with open(os.path.join(vcf, f"b{i:05}.vcf"), "w", newline="") as f:
                f.write(carta(i))
        subprocess.run(["vdirsyncer", "-c", conf, "discover"], env=env, check=True,
                       capture_output=True)
        righe.append(("primo caricamento", n_su, "vdirsyncer",
                      *misura(["vdirsyncer", "-c", conf, "sync"], rele, env, limite)))
    finally:
        rele.ferma()
    return righe


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--programma", required=True)
    parser.add_argument("--n", default="1000,5000", help="cards downloaded, comma-separated")
    parser.add_argument("--carica", type=int, default=1000, help="contacts uploaded")
    parser.add_argument("--server", default="radicale,xandikos,cyrus,sabre")
    parser.add_argument("--limite", type=float, default=150,
                        help="seconds a client run may take before it is stopped")
    parser.add_argument("--storie", default=os.path.join(QUI, "..", "tests", "sincronizzazione.py"),
                        help="the sync stories whose servers are started")
    opzioni = parser.parse_args()
    programma = os.path.abspath(opzioni.programma)
    contati = [int(x) for x in opzioni.n.split(",")]
    inizio = time.monotonic()
    carico_prima = os.getloadavg()
    modulo = carica_test(opzioni.storie)
    cartella = tempfile.mkdtemp(prefix="rubrica-bench-sync-")
    try:
        casa = os.path.join(cartella, "casa")
        os.mkdir(casa)
        with open(os.path.join(casa, ".netrc"), "w") as f:
            f.write(f"machine 127.0.0.1 login {UTENTE} password {PASSWORD}\n")
        os.chmod(os.path.join(casa, ".netrc"), 0o600)
        env = dict(os.environ, HOME=casa, LANG="C.UTF-8")
        tabelle = []
        for tipo in opzioni.server.split(","):
            try:
                server = avvia(tipo, os.path.join(cartella, tipo), modulo)
            except Exception as e:  # noqa: BLE001 - a server this machine cannot run: said
                print(f"{tipo}: non misurato ({e})", file=sys.stderr)
                continue
            try:
                tabelle.append((server.versione,
                                misura_server(server, cartella, contati, opzioni.carica,
                                              opzioni.limite, env, programma)))
            finally:
                server.ferma()
        carico_dopo = os.getloadavg()
        print(f"carico medio della macchina prima {' '.join(f'{x:.2f}' for x in carico_prima)}, "
              f"dopo {' '.join(f'{x:.2f}' for x in carico_dopo)}; "
              f"in tutto {time.monotonic() - inizio:.0f} s\n")
        print("| server | sincronizzazione | schede | client | tempo reale (s) "
              "| CPU del client (s) | richieste | byte in rete | carico (1 min) |")
        print("| --- | --- | ---: | --- | ---: | ---: | ---: | ---: | ---: |")
        for versione, righe in tabelle:
            for cosa, quanti, chi, parete, cpu, richieste, byte, carico in righe:
                tempo = f"oltre {opzioni.limite:.0f}, fermato" if parete is None else f"{parete:.2f}"
                print(f"| {versione} | {cosa} | {quanti:,} | {chi} | {tempo} "
                      f"| {'' if cpu is None else f'{cpu:.2f}'} | {richieste} | {byte:,} "
                      f"| {carico:.2f} |")
    finally:
        shutil.rmtree(cartella, ignore_errors=True)


if __name__ == "__main__":
    main()
