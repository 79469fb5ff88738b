#!/usr/bin/env python3
"""Whether requests in flight at once would make a download faster: N cards fetched in
addressbook-multiget REPORTs of 100, one after another on one connection, then K at a time on
K connections, through a relay that holds every answer back by --ritardo seconds (a network's
round trip), against the servers bench/sincronizzazione.py starts. Prints the wall times.

    in_volo.py [--n 5000] [--insieme 4] [--ritardo 0.02] [--server cyrus,radicale,xandikos]
               [--storie tests/sincronizzazione.py]
"""

import argparse
import concurrent.futures
import os
import shutil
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=5000)
    parser.add_argument("--insieme", type=int, default=4)
    parser.add_argument("--ritardo", type=float, default=0.02)
    parser.add_argument("--server", default="cyrus,radicale,xandikos")
    parser.add_argument("--storie", default=os.path.join(banco.QUI, "..", "tests",
                                                         "sincronizzazione.py"))
    opzioni = parser.parse_args()
    modulo = banco.carica_test(opzioni.storie)
    cartella = tempfile.mkdtemp(prefix="rubrica-bench-volo-")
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


if __name__ == "__main__":
    main()
