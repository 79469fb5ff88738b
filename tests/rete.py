#!/usr/bin/env python3
"""Stories of how --sincronizza meets the network: the requests it makes once the server's
scheme is known, a kept connection that a relay closes without saying so, a busy server that
asks to wait, an address-book home on another host.

The servers are those of sincronizzazione.py (Radicale with htpasswd, Xandikos behind its
Digest proxy) and stand-ins on 127.0.0.1 at free ports; Relay, a reverse proxy here, counts
the requests and drops kept connections as the stories ask.

    rete.py --programma build/rubrica [unittest options]
    rete.py --programma build-mingw/rubrica.exe --windows

With --windows the program is the Windows build under Wine; Digest (Wine's WinHTTP has none)
runs on POSIX only.
"""

import base64
import http.client
import http.server
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import sincronizzazione as s
# Only what has no stories of its own is named here: unittest runs every class this module
# names.
from sincronizzazione import (IN_VOLO, PASSWORD, UTENTE, ProxyDigest, multistatus,
                              risposta_dav, scheda, solo_posix)


class Relay:
    """A reverse proxy on 127.0.0.1 at a free port in front of the server on `porta_server`,
    keeping the program's connections open (HTTP/1.1). It records each request it was sent
    as (method, path, Authorization scheme or "", status answered, whether the connection had
    carried a request before).

    taglia: the number of requests, each the second or later on its connection, that are
    met by closing the connection (a reset, no answer), as a relay does whose own connection
    to the server was closed meanwhile; dopo_inoltro: they are sent on to the server first
    (the write is carried out, its answer lost) or not."""

    def __init__(self, porta_server):
        relay = self
        self.richieste = []
        self.taglia = 0
        self.dopo_inoltro = False
        self.tagliate = 0
        self.blocco = threading.Lock()

        class Gestore(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *argomenti):
                pass

            def setup(self):
                super().setup()
                self.servite = 0

            def handle(self):
                try:
                    super().handle()
                except OSError:
                    pass

            def taglia(self):
                # A reset, as from a peer gone: no answer, not a byte.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.close_connection = True

            def inoltra(self):
                lunghezza = int(self.headers.get("Content-Length") or 0)
                corpo = self.rfile.read(lunghezza) if lunghezza else None
                riusata = self.servite > 0
                self.servite += 1
                with relay.blocco:
                    tagliata = riusata and relay.tagliate < relay.taglia
                    if tagliata:
                        relay.tagliate += 1
                schema = self.headers.get("Authorization", "").split(" ", 1)[0]
                if tagliata and not relay.dopo_inoltro:
                    relay.richieste.append((self.command, self.path, schema, 0, riusata))
                    self.taglia()
                    return
                intestazioni = {k: v for k, v in self.headers.items()
                                if k.lower() != "connection"}
                conn = http.client.HTTPConnection("127.0.0.1", porta_server, timeout=30)
                conn.request(self.command, self.path, body=corpo, headers=intestazioni)
                r = conn.getresponse()
                dati = r.read()
                conn.close()
                relay.richieste.append((self.command, self.path, schema,
                                        0 if tagliata else r.status, riusata))
                if tagliata:
                    self.taglia()
                    return
                self.send_response(r.status)
                for k, v in r.getheaders():
                    if k.lower() not in ("content-length", "transfer-encoding", "connection"):
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(dati)))
                self.end_headers()
                self.wfile.write(dati)

        for metodo in ("GET", "PUT", "DELETE", "PROPFIND", "REPORT", "OPTIONS"):
            setattr(Gestore, "do_" + metodo, Gestore.inoltra)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
        self.server.daemon_threads = True
        self.porta = self.server.server_address[1]
        self.filo = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.filo.start()

    def azzera(self):
        self.richieste = []

    def ferma(self):
        self.server.shutdown()
        self.server.server_close()


class ConRelay(s.Base):
    """Radicale (Basic, htpasswd) behind a Relay."""

    def setUp(self):
        super().setUp()
        self.relay = Relay(self.server.porta)
        self.addCleanup(self.relay.ferma)

    def url(self):
        return f"http://{UTENTE}@127.0.0.1:{self.relay.porta}{self.ab}"

    def sincro(self, *argomenti):
        stato, out, err = self.esegui(*argomenti, self.url(), self.rubrica)
        self.assertEqual((stato, err), (0, ""), out)
        return out

    def test_basic_ricordato_una_richiesta_quando_nulla_cambia(self):
        self.scrivi_rubrica(["Anna;Bianchi;111;", "Luca;Neri;222;"])
        self.sincro()
        # The first request of the first sync learns the scheme; every later one carries it.
        senza = [r for r in self.relay.richieste if r[2] != "Basic"]
        self.assertEqual([r[3] for r in senza], [401], self.relay.richieste)
        self.assertEqual(self.relay.richieste[0][3], 401)
        with open(os.path.join(self.cartella, ".rubrica.txt.sincro")) as f:
            self.assertIn("\nautenticazione\tbasic\n", f.read())
        # Nothing to do: one request, with its credentials.
        self.relay.azzera()
        self.assertNienteDaFare()
        self.assertEqual([(r[0], r[2], r[3]) for r in self.relay.richieste],
                         [("REPORT", "Basic", 207)])
        # A wrong password is said as before, in one request.
        self.relay.azzera()
        self.netrc("sbagliata")
        stato, out, err = self.esegui(self.url(), self.rubrica)
        self.assertEqual((stato, out), (1, ""))
        self.assertEqual(err, f"rubrica: '{self.url()}': accesso negato: nome utente o password "
                              "errati (HTTP 401)\n")
        self.assertEqual([(r[2], r[3]) for r in self.relay.richieste], [("Basic", 401)])

    def test_connessione_chiusa_dal_relay_senza_dirlo(self):
        self.scrivi_rubrica([f"Nome{i};Cognome{i};{100 + i};" for i in range(6)])
        self.sincro()
        # A reused connection reset before any byte of its answer: sent again once, on a
        # new connection. The first request of a run is on a new one: the second is cut.
        for dopo, server, qui in ((False, "102", "105"), (True, "103", "104")):
            with self.subTest(dopo_inoltro=dopo):
                righe = self.righe()
                href, testo = self.href_di(f":{server}\r\n")
                self.server.metti(href, self.telefono_cambiato(testo, server, "9" + server[1:]))
                # The book's change goes as a PUT, cut after the server took it when dopo.
                self.scrivi_rubrica([r.replace(f";{qui};", f";9{qui[1:]};") for r in righe])
                self.relay.azzera()
                self.relay.tagliate, self.relay.taglia, self.relay.dopo_inoltro = 0, 2, dopo
                out = self.sincro()
                self.assertEqual(self.relay.tagliate, 2, self.relay.richieste)
                self.assertIn("qui 0 aggiunti, 1 modificati", out)
                # A write carried out whose answer was lost is answered 412 when sent again:
                # the next round finds the card as the book has it, and counts nothing.
                if not dopo:
                    self.assertIn("sul server 0 aggiunti, 1 modificati", out)
                self.assertStessiContatti()
                i, j = int(server) - 100, int(qui) - 100
                self.assertIn(f"Nome{i};Cognome{i};9{server[1:]};", self.righe())
                self.assertIn(f"Nome{j};Cognome{j};9{qui[1:]};", self.righe())
                self.relay.taglia = 0
                self.assertNienteDaFare()


class NonceCheScadono(set):
    """The Digest proxy's nonces, all forgotten every `ogni` checks, as a server's that
    expire without the challenge saying they are stale."""

    def __init__(self, ogni):
        super().__init__()
        self.ogni = ogni
        self.controlli = 0

    def __contains__(self, nonce):
        self.controlli += 1
        if self.controlli % self.ogni == 0:
            self.clear()
        return set.__contains__(self, nonce)


class Digest(s.Base):
    """Xandikos behind the Digest proxy of sincronizzazione.py."""
    TIPO = "xandikos"

    @solo_posix("Wine's WinHTTP has no Digest (it refuses the scheme): NOT tested under Wine")
    def test_digest_con_nonce_che_scadono_senza_dirlo(self):
        proxy = ProxyDigest(self.server.porta)
        self.addCleanup(proxy.ferma)
        proxy.nonce = NonceCheScadono(7)
        n = 20
        self.scrivi_rubrica([f"Nome{i};Cognome{i};{100 + i};" for i in range(n)])
        url = f"http://{UTENTE}@127.0.0.1:{proxy.porta}{self.ab}"
        stato, out, err = self.esegui(url, self.rubrica)
        self.assertEqual((stato, err), (0, ""), out)
        self.assertIn(f"sul server {n} aggiunti", out)
        self.assertStessiContatti()

    @solo_posix("Wine's WinHTTP has no Digest (it refuses the scheme): NOT tested under Wine")
    def test_digest_senza_una_richiesta_doppia_per_ognuna(self):
        proxy = ProxyDigest(self.server.porta)
        self.addCleanup(proxy.ferma)
        n = 40
        self.scrivi_rubrica([f"Nome{i};Cognome{i};{100 + i};" for i in range(n)])
        url = f"http://{UTENTE}@127.0.0.1:{proxy.porta}{self.ab}"
        stato, out, err = self.esegui(url, self.rubrica)
        self.assertEqual((stato, err), (0, ""), out)
        self.assertIn(f"sul server {n} aggiunti", out)
        self.assertStessiContatti()
        # One challenge for each connection: the first request's, and one for each of the
        # connections of the PUTs in flight at once; each PUT sent once.
        richieste = len(proxy.schemi)
        self.assertLessEqual(richieste - proxy.autenticate, 1 + IN_VOLO, proxy.schemi)
        self.assertEqual(proxy.schemi[0], "")
        self.assertLessEqual(richieste, n + 6 + IN_VOLO, proxy.schemi)
        with open(os.path.join(self.cartella, ".rubrica.txt.sincro")) as f:
            self.assertIn("\nautenticazione\tdigest\n", f.read())
        # Nothing to do: two requests at most, the challenge and the listing.
        proxy.schemi.clear()
        proxy.autenticate = 0
        stato, out, err = self.esegui(self.rubrica)
        self.assertEqual((stato, err), (0, ""), out)
        self.assertEqual(proxy.schemi, ["", "Digest"])
        self.assertEqual(proxy.autenticate, 1)


class SenzaServer(s.Base):
    """Stories against stand-ins only, which each story starts (those of
    sincronizzazione.py's ServerCheSbaglia, without its own stories)."""

    @classmethod
    def setUpClass(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        pass

    setUp = s.ServerCheSbaglia.setUp
    finto = s.ServerCheSbaglia.finto
    assertNullaScritto = s.ServerCheSbaglia.assertNullaScritto


class Occupato(SenzaServer):
    """A stand-in that asks to wait (429, 503 with Retry-After) before it answers."""

    LIBRO = "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"

    def occupato(self, risposte):
        """An empty address book taking every card, whose first answers are `risposte`:
        (status, Retry-After) each, the others as a server's."""
        coda = list(risposte)

        def rispondi(metodo, percorso, intestazioni, corpo):
            if coda:
                stato, dopo = coda.pop(0)
                return stato, ({"Retry-After": dopo} if dopo is not None else {}), b"occupato\n"
            if metodo == "PROPFIND":
                return 207, {}, multistatus(risposta_dav(percorso, self.LIBRO))
            if metodo == "REPORT":
                return 207, {}, multistatus("<d:sync-token>http://t/1</d:sync-token>")
            return 201, {"ETag": '"1"'}, b""

        return self.finto(rispondi)

    def test_aspetta_quanto_chiede_il_server_poi_continua(self):
        adesso = time.time()
        data = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(adesso + 2))
        server = self.occupato([(429, "1"), (503, data), (429, "0")])
        inizio = time.monotonic()
        stato, out, err = self.esegui(server.url("/ab/"), self.rubrica)
        durata = time.monotonic() - inizio
        self.assertEqual((stato, err), (0, ""), out)
        self.assertIn("sul server 1 aggiunti", out)
        self.assertGreaterEqual(durata, 3.0)
        self.assertLess(durata, 30)
        self.assertEqual([r[0] for r in server.richieste][:4], ["PROPFIND"] * 4)

    @solo_posix("the wait said at a terminal: a pseudo-terminal, POSIX only")
    def test_a_un_terminale_dice_che_aspetta(self):
        import pty
        server = self.occupato([(503, "1")])
        url = server.url("/ab/")
        padrone, servo = pty.openpty()
        self.addCleanup(os.close, padrone)
        env = {"PATH": os.environ["PATH"], "HOME": self.casa, "LANG": "C.UTF-8"}
        r = subprocess.run([s.PROGRAMMA, "--sincronizza", url, self.rubrica], env=env,
                           stdin=subprocess.DEVNULL, stdout=servo, stderr=subprocess.PIPE,
                           timeout=60)
        os.close(servo)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr.decode(), f"\r\x1b[Krubrica: '{url}': il server e' occupato "
                                            "(HTTP 503): nuovo tentativo fra 1 secondo\n")

    def test_oltre_il_limite_nulla_scritto(self):
        for risposte, codice in (([(429, "120")], 429), ([(429, "1"), (503, "61")], 503),
                                 ([(429, None)], 429), ([(429, "domani")], 429)):
            with self.subTest(risposte):
                server = self.occupato(risposte)
                url = server.url("/ab/")
                stato, out, err = self.esegui(url, self.rubrica)
                self.assertEqual((stato, out, err), (1, "", f"rubrica: '{url}': il server chiede "
                                                     f"di riprovare piu' tardi (HTTP {codice})\n"))
                self.assertNullaScritto()


class AltroHost(SenzaServer):
    """Discovery that answers with the address-book home on another host."""

    def test_casa_su_un_altro_host_rifiutata_col_suo_url(self):
        # The other host: a second loopback address, where a stand-in waits in vain.
        altrove = []

        class Altro(http.server.BaseHTTPRequestHandler):
            def do_PROPFIND(self):
                altrove.append(self.path)
                self.send_response(500)
                self.end_headers()

            def log_message(self, *argomenti):
                pass

        try:
            altro = http.server.HTTPServer(("127.0.0.2", 0), Altro)
        except OSError:
            self.skipTest("no 127.0.0.2 on this machine")
        self.addCleanup(altro.server_close)
        threading.Thread(target=altro.serve_forever, daemon=True).start()
        self.addCleanup(altro.shutdown)
        for schema in ("http", "https"):
            with self.subTest(schema):
                casa = f"{schema}://127.0.0.2:{altro.server_address[1]}/casa/mario/"

                def rispondi(metodo, percorso, intestazioni, corpo):
                    if percorso == "/":
                        return 207, {}, multistatus(risposta_dav(
                            "/", "<d:resourcetype><d:collection/></d:resourcetype>"
                            f"<c:addressbook-home-set><d:href>{casa}</d:href>"
                            "</c:addressbook-home-set>"))
                    return 404, {}, b""

                server = self.finto(rispondi)
                url = server.url("/")
                stato, out, err = self.esegui(url, self.rubrica)
                self.assertEqual((stato, out), (1, ""))
                self.assertEqual(err, f"rubrica: '{url}': le rubriche sono su un altro server: "
                                      f"se e' fidato, usa direttamente il suo URL {casa}\n")
                self.assertEqual(altrove, [])
                self.assertNullaScritto()


def certificati(cartella, nomi):
    """A test CA and a certificate it signs for `nomi` (and 127.0.0.1): (ca, cert, key)."""
    ca_key, ca = os.path.join(cartella, "ca.key"), os.path.join(cartella, "ca.pem")
    key, csr, crt = (os.path.join(cartella, n) for n in ("s.key", "s.csr", "s.pem"))
    ext = os.path.join(cartella, "ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1," + ",".join("DNS:" + n for n in nomi) + "\n")
    q = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
                    "-out", ca, "-days", "2", "-subj", "/CN=CA di prova"], **q)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=" + nomi[0]], **q)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                    "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext], **q)
    return ca, crt, key


class FintoTls:
    """A stand-in over HTTPS on 127.0.0.1 at a free port, answering as
    `rispondi(metodo, percorso, intestazioni)` says: (status, {header: value}, body). It
    records the requests' paths and Authorization headers."""

    def __init__(self, rispondi, certificato, chiave):
        import ssl
        finto = self
        self.richieste = []

        class Gestore(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *argomenti):
                pass

            def servi(self):
                lunghezza = int(self.headers.get("Content-Length") or 0)
                if lunghezza:
                    self.rfile.read(lunghezza)
                finto.richieste.append((self.path, self.headers.get("Authorization", "")))
                stato, intestazioni, dati = rispondi(self.command, self.path, self.headers)
                self.send_response(stato)
                for k, v in intestazioni.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(dati)))
                self.end_headers()
                self.wfile.write(dati)

            do_PROPFIND = do_REPORT = servi

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
        self.server.daemon_threads = True
        contesto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contesto.load_cert_chain(certificato, chiave)
        self.server.socket = contesto.wrap_socket(self.server.socket, server_side=True)
        self.porta = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def ferma(self):
        self.server.shutdown()
        self.server.server_close()


class CasaAltrove(s.Base):
    """Radicale over HTTPS as "p01-contacts.rubrica.localhost", reached from a stand-in,
    "dav.rubrica.localhost", whose discovery gives the home on Radicale's host (names under
    localhost, which libcurl takes to the loopback itself; the Public Suffix List's default
    rule makes rubrica.localhost their registrable domain)."""

    BASIC = "Basic " + base64.b64encode(f"{UTENTE}:{PASSWORD}".encode()).decode()

    @classmethod
    def setUpClass(cls):
        cls.cartella_ca = tempfile.mkdtemp(prefix="rubrica-ca-")
        cls.ca, crt, key = certificati(cls.cartella_ca, [
            "p01-contacts.rubrica.localhost", "dav.rubrica.localhost",
            "p01-contacts.altro.localhost"])
        cls.chiavi = (crt, key)
        cls.server = s.Server("radicale", https=(crt, key, cls.ca))

    @classmethod
    def tearDownClass(cls):
        cls.server.ferma()
        shutil.rmtree(cls.cartella_ca, ignore_errors=True)

    def finto(self, casa):
        def rispondi(metodo, percorso, intestazioni):
            if intestazioni.get("Authorization") != self.BASIC:
                return 401, {"WWW-Authenticate": 'Basic realm="finto"'}, b"no\n"
            return 207, {}, multistatus(risposta_dav(
                percorso, "<d:resourcetype><d:collection/></d:resourcetype>"
                f"<c:addressbook-home-set><d:href>{casa}</d:href></c:addressbook-home-set>"))

        finto = FintoTls(rispondi, *self.chiavi)
        self.addCleanup(finto.ferma)
        return finto

    @solo_posix("names under localhost and a test CA: libcurl only")
    def test_casa_https_nello_stesso_dominio_seguita_con_le_stesse_credenziali(self):
        porta = self.server.porta
        ambiente = {"CURL_CA_BUNDLE": self.ca, "SSL_CERT_FILE": "/dev/null"}
        with open(self.file_netrc(), "w") as f:
            f.write(f"machine dav.rubrica.localhost login {UTENTE} password {PASSWORD}\n")
        self.server.metti(self.ab + "l.vcf", scheda("Luca", "Neri", "333"))
        finto = self.finto(f"https://p01-contacts.rubrica.localhost:{porta}/{UTENTE}/")
        url = f"https://{UTENTE}@dav.rubrica.localhost:{finto.porta}/"
        stato, out, err = self.esegui(url, self.rubrica, ambiente=ambiente)
        self.assertEqual((stato, err), (0, ""), out)
        self.assertEqual(self.righe(), ["Luca;Neri;333;"])
        self.assertTrue(finto.richieste)
        with open(os.path.join(self.cartella, ".rubrica.txt.sincro")) as f:
            testo = f.read()
        self.assertIn(f"\nurl\thttps://{UTENTE}@p01-contacts.rubrica.localhost:{porta}{self.ab}\n",
                      testo)
        self.assertIn("\naccesso\tdav.rubrica.localhost\n", testo)
        # The next sync goes to the address book's host, with the password given for the
        # host that led there; the stand-in is not asked again.
        finto.richieste.clear()
        stato, out, err = self.esegui(self.rubrica, ambiente=ambiente)
        self.assertEqual((stato, err), (0, ""), out)
        self.assertIn("qui 0 aggiunti", out)
        self.assertEqual(finto.richieste, [])
        # A home under another registrable domain: refused, named.
        finto = self.finto(f"https://p01-contacts.altro.localhost:{porta}/{UTENTE}/")
        url = f"https://{UTENTE}@dav.rubrica.localhost:{finto.porta}/"
        altra = os.path.join(self.cartella, "altra.txt")
        stato, out, err = self.esegui(url, altra, ambiente=ambiente)
        self.assertEqual((stato, out), (1, ""))
        self.assertEqual(err, f"rubrica: '{url}': le rubriche sono su un altro server: se e' "
                              "fidato, usa direttamente il suo URL "
                              f"https://{UTENTE}@p01-contacts.altro.localhost:{porta}/{UTENTE}/\n")
        self.assertFalse(os.path.exists(altra))


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--programma", required=True)
    parser.add_argument("--windows", action="store_true")
    opzioni, resto = parser.parse_known_args()
    s.PROGRAMMA = os.path.abspath(opzioni.programma)
    s.WINDOWS = opzioni.windows
    if s.WINDOWS:
        s.prepara_wine()
    unittest.main(argv=[sys.argv[0]] + resto, verbosity=2)


if __name__ == "__main__":
    main()
