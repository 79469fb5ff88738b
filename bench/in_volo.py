#!/usr/bin/env python3
"""Whether requests in flight at once would make a download faster: N cards fetched in
addressbook-multiget REPORTs of 100, one after another on one connection, then K at a time on
K connections, through a relay that holds every answer back by --ritardo seconds (a network's
round trip), against the servers bench/sincronizzazione.py starts. Prints the wall times.

With --programmi, the programs named (say one that sends one request at a time and one that
sends them in flight at once) each make, straight and through a relay holding every answer
back by --ritardo: the first upload of --carica contacts into an empty address book (through
bench/sincronizzazione.py's TCP relay), and a first download of --n cards in multigets
(through the sync stories' ProxyDifettoso, which takes the cards' data out of the listing and
refuses the query, and with --ritardo waits that long before each request). Prints a table of
the wall times.

    in_volo.py [--n 5000] [--insieme 4] [--ritardo 0.02] [--server cyrus,radicale,xandikos]
               [--storie tests/sincronizzazione.py] [--programmi A,B] [--carica 1000]
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sincronizzazione as banco  # noqa: E402


def multiget(hrefs):
    corpo = ('<?xml version="1.0"?><C:addressbook-multiget xmlns:D="DAV:" '
             'xmlns:C="urn:ietf:params:xml:ns:carddav"><D:prop><D:getetag/><C:address-data/>'
             '</D:prop>' + "".join(f"<D:href>{h}</D:href>" for h in hrefs) +
             '</C:addressbook-multiget>')
    return corpo.encode()


def scarica(porta, autenticato, ab, gruppi, insieme):
    """Seconds to fetch every group, `insieme` at a time, each worker on its own connection."""
    connessioni = [banco.Http(porta, autenticato) for _ in range(insieme)]

    def uno(k):
        stato, dati = connessioni[k % insieme]("REPORT", ab, multiget(gruppi[k]),
                                              {"Depth": "1", "Content-Type": "application/xml"})
        assert stato == 207 and dati.count(b"BEGIN:VCARD") == len(gruppi[k]), stato
    inizio = time.monotonic()
    if insieme == 1:
        for k in range(len(gruppi)):
            uno(k)
    else:
        with concurrent.futures.ThreadPoolExecutor(insieme) as lavoratori:
            # Worker k takes groups k, k + insieme, ...: one connection each.
            def filo(k):
                for j in range(k, len(gruppi), insieme):
                    uno(j)
            list(lavoratori.map(filo, range(insieme)))
    return time.monotonic() - inizio


def sincronizza(programma, url, libro, env, righe):
    """Wall seconds of one sync by `programma` of `libro` with `url`, which must come to
    `righe` book lines."""
    inizio = time.monotonic()
    r = subprocess.run([programma, "--sincronizza", url, libro], stdin=subprocess.DEVNULL,
                       capture_output=True, env=env, timeout=900)
    parete = time.monotonic() - inizio
    if r.returncode != 0:
        sys.exit(f"{programma}: {r.stderr.decode()[-2000:]}")
    with open(libro) as f:
        assert sum(1 for _ in f) == righe, libro
    return parete


def confronta(server, modulo, programmi, opzioni, cartella, env):
    """The rows of one server: (what, delay, program, seconds, load)."""
    chi = f"{banco.UTENTE}@" if server.autenticato else ""
    righe = []
    conta = 0
    # The download: the same cards for every run, each into a book of its own.
    ab = server.nuova_rubrica("giu")
    server.riempi(ab, opzioni.n)
    # Every card read once by the server before the first timed run, and its changes asked
    # for once (Radicale builds a history entry of every card at the first such request).
    stato, _ = server.http("REPORT", ab, banco.QUERY.encode(),
                           {"Depth": "1", "Content-Type": "application/xml"})
    assert stato == 207, stato
    stato, _ = server.http("REPORT", ab, banco.SINCRO, {"Depth": "0",
                                                        "Content-Type": "application/xml"})
    assert stato in (207, 403), stato
    for ritardo in (0.0, opzioni.ritardo):
        proxy = modulo.ProxyDifettoso(server.porta, ab)
        proxy.senza_dati, proxy.query, proxy.ritardo = True, 501, ritardo
        try:
            for programma in programmi:
                conta += 1
                libro = os.path.join(cartella, f"giu-{server.tipo}-{conta}.txt")
                carico = os.getloadavg()[0]
                parete = sincronizza(programma, f"http://{chi}127.0.0.1:{proxy.porta}{ab}",
                                     libro, env, opzioni.n)
                righe.append((f"primo scaricamento di {opzioni.n:,} schede in multiget",
                              ritardo, programma, parete, carico))
                print(server.versione, *righe[-1], file=sys.stderr, flush=True)
        finally:
            proxy.ferma()
    # The upload: a new address book each time.
    for ritardo in (0.0, opzioni.ritardo):
        rele = banco.Rele(server.porta, ritardo)
        try:
            for programma in programmi:
                conta += 1
                su = server.nuova_rubrica(f"su{conta}")
                libro = os.path.join(cartella, f"su-{server.tipo}-{conta}.txt")
                with open(libro, "w") as f:
                    for i in range(opzioni.carica):
                        f.write(f"Nome{i};Cognome{i};+39 06 {i:07};nome{i}@esempio.it\n")
                carico = os.getloadavg()[0]
                parete = sincronizza(programma, f"http://{chi}127.0.0.1:{rele.porta}{su}",
                                     libro, env, opzioni.carica)
                righe.append((f"primo caricamento di {opzioni.carica:,} contatti", ritardo,
                              programma, parete, carico))
                print(server.versione, *righe[-1], file=sys.stderr, flush=True)
        finally:
            rele.ferma()
    return righe


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=5000)
    parser.add_argument("--insieme", type=int, default=4)
    parser.add_argument("--ritardo", type=float, default=0.02)
    parser.add_argument("--server", default="cyrus,radicale,xandikos")
    parser.add_argument("--storie", default=os.path.join(banco.QUI, "..", "tests",
                                                         "sincronizzazione.py"))
    parser.add_argument("--programmi", help="programs compared, comma-separated")
    parser.add_argument("--carica", type=int, default=1000, help="contacts uploaded")
    opzioni = parser.parse_args()
    modulo = banco.carica_test(opzioni.storie)
    cartella = tempfile.mkdtemp(prefix="rubrica-bench-volo-")
    if opzioni.programmi:
        try:
            confronti(opzioni, modulo, cartella)
        finally:
            shutil.rmtree(cartella, ignore_errors=True)
        return
    try:
        for tipo in opzioni.server.split(","):
            server = banco.avvia(tipo, os.path.join(cartella, tipo), modulo)
            try:
                ab = server.nuova_rubrica("volo")
                server.riempi(ab, opzioni.n)
                hrefs = [f"{ab}b{i:05}.vcf" for i in range(opzioni.n)]
                gruppi = [hrefs[i:i + 100] for i in range(0, len(hrefs), 100)]
                for ritardo in (0.0, opzioni.ritardo):
                    rele = banco.Rele(server.porta, ritardo)
                    try:
                        scarica(rele.porta, server.autenticato, ab, gruppi[:2], 1)  # warm
                        uno = scarica(rele.porta, server.autenticato, ab, gruppi, 1)
                        tanti = scarica(rele.porta, server.autenticato, ab, gruppi,
                                        opzioni.insieme)
                    finally:
                        rele.ferma()
                    print(f"{server.versione}: {len(gruppi)} multiget di 100, ritardo "
                          f"{ritardo * 1000:.0f} ms: uno alla volta {uno:.2f} s, "
                          f"{opzioni.insieme} insieme {tanti:.2f} s; carico "
                          f"{os.getloadavg()[0]:.2f}", flush=True)
            finally:
                server.ferma()
    finally:
        shutil.rmtree(cartella, ignore_errors=True)


def confronti(opzioni, modulo, cartella):
    programmi = opzioni.programmi.split(",")
    casa = os.path.join(cartella, "casa")
    os.mkdir(casa)
    with open(os.path.join(casa, ".netrc"), "w") as f:
        f.write(f"machine 127.0.0.1 login {banco.UTENTE} password {banco.PASSWORD}\n")
    os.chmod(os.path.join(casa, ".netrc"), 0o600)
    env = dict(os.environ, HOME=casa, LANG="C.UTF-8")
    carico_prima = os.getloadavg()
    tabelle = []
    for tipo in opzioni.server.split(","):
        try:
            server = banco.avvia(tipo, os.path.join(cartella, tipo), modulo)
        except Exception as e:  # noqa: BLE001 - a server this machine cannot run: said
            print(f"{tipo}: non misurato ({e})", file=sys.stderr)
            continue
        try:
            tabelle.append((server.versione,
                            confronta(server, modulo, programmi, opzioni, cartella, env)))
        finally:
            server.ferma()
    carico_dopo = os.getloadavg()
    print(f"carico medio della macchina prima {' '.join(f'{x:.2f}' for x in carico_prima)}, "
          f"dopo {' '.join(f'{x:.2f}' for x in carico_dopo)}\n")
    print("| server | sincronizzazione | ritardo | programma | tempo reale (s) | carico (1 min) |")
    print("| --- | --- | ---: | --- | ---: | ---: |")
    for versione, righe in tabelle:
        for cosa, ritardo, programma, parete, carico in righe:
            print(f"| {versione} | {cosa} | {ritardo * 1000:.0f} ms | {programma} "
                  f"| {parete:.2f} | {carico:.2f} |")


if __name__ == "__main__":
    main()
