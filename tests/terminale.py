#!/usr/bin/env python3
"""The program under a real pseudo-terminal: keys without Enter, no echo, the screen cleared
at every menu, multi-byte keys taken as one, the terminal's modes put back, and field bytes
that would drive the terminal shown as placeholders.

    terminale.py --programma build/rubrica [unittest options]
"""

import argparse
import os
import pty
import select
import shutil
import signal
import sys
import tempfile
import termios
import time
import unittest

PROGRAMMA = None
PULISCI = "\x1b[H\x1b[2J"
SCELTA = "\r\n\tscelta : "  # the terminal turns each line feed into CR LF


class Sessione:
    """The program started on a new pseudo-terminal in `cartella`."""

    def __init__(self, cartella):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cartella)
            os.execv(PROGRAMMA, [PROGRAMMA])
        self.schermo = ""
        self.modi_iniziali = termios.tcgetattr(self.fd)

    def leggi_fino(self, atteso, secondi=10):
        """Reads the screen until `atteso` has appeared after what was read so far."""
        inizio = len(self.schermo)
        fine = time.monotonic() + secondi
        while atteso not in self.schermo[inizio:]:
            resto = fine - time.monotonic()
            if resto <= 0:
                raise AssertionError("%r never appeared; screen ends with %r"
                                     % (atteso, self.schermo[-300:]))
            pronti, _, _ = select.select([self.fd], [], [], resto)
            if pronti:
                try:
                    blocco = os.read(self.fd, 65536)
                except OSError:
                    blocco = b""
                if not blocco:
                    raise AssertionError("the program ended before %r" % atteso)
                self.schermo += blocco.decode("latin-1")
        return self.schermo[inizio:]

    def calma(self, secondi=0.4):
        """Reads whatever comes within `secondi` and returns it."""
        fine = time.monotonic() + secondi
        nuovo = ""
        while True:
            resto = fine - time.monotonic()
            if resto <= 0:
                return nuovo
            pronti, _, _ = select.select([self.fd], [], [], resto)
            if pronti:
                try:
                    blocco = os.read(self.fd, 65536)
                except OSError:
                    return nuovo
                if not blocco:
                    return nuovo
                nuovo += blocco.decode("latin-1")
                self.schermo += blocco.decode("latin-1")

    def scrivi(self, tasti):
        os.write(self.fd, tasti.encode("latin-1"))

    def fine(self, secondi=10):
        """Waits for the program to end; returns its exit status and the terminal's modes."""
        fine = time.monotonic() + secondi
        while time.monotonic() < fine:
            self.calma(0.1)
            pid, stato = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                modi = termios.tcgetattr(self.fd)
                os.close(self.fd)
                return os.waitstatus_to_exitcode(stato), modi
        os.kill(self.pid, signal.SIGKILL)
        raise AssertionError("the program did not end")


class Terminale(unittest.TestCase):
    def setUp(self):
        self.cartella = tempfile.mkdtemp(prefix="rubrica-pty-")
        self.addCleanup(shutil.rmtree, self.cartella, True)

    def scrivi_file(self, nome, contenuto):
        with open(os.path.join(self.cartella, nome), "wb") as f:
            f.write(contenuto)

    def test_keys_act_without_enter_unechoed_and_modes_come_back(self):
        s = Sessione(self.cartella)
        primo = s.leggi_fino(SCELTA)
        self.assertTrue(primo.startswith(PULISCI + "\r\n\t\t\tGestione contatti\r\n"))
        s.scrivi("v")  # no Enter: the key acts at once, and is not echoed
        risposta = s.leggi_fino("Nessun file aperto!!")
        self.assertNotIn("v", risposta.replace("Nessun file aperto!!", ""))
        s.scrivi("x")
        self.assertTrue(s.leggi_fino(SCELTA).startswith(PULISCI))
        # Arrows, function keys, Home/End and a lone ESC each count as one key that does
        # nothing: ESC [ A must not leave an 'A' or '[' behind, F5's "~" neither.
        for tasto in ("\x1b[A", "\x1bOP", "\x1b[15~", "\x1b[1;5D", "\x1b[H", "\x1bOF"):
            s.scrivi(tasto)
            self.assertTrue(s.leggi_fino(SCELTA).startswith(PULISCI), tasto)
        s.scrivi("\x1b")
        self.assertTrue(s.leggi_fino(SCELTA).startswith(PULISCI))
        s.scrivi("\x1b[D")  # arrow again, then nothing more comes
        s.leggi_fino(SCELTA)
        self.assertEqual(s.calma(), "")
        s.scrivi("e")
        stato, modi = s.fine()
        self.assertEqual(stato, 0)
        self.assertEqual(modi, s.modi_iniziali)

    def test_signals_during_a_key_read_and_a_line_read_put_the_modes_back(self):
        for tasti, segnale in (("", signal.SIGINT), ("", signal.SIGTERM), ("", signal.SIGHUP),
                               ("n", signal.SIGTERM)):
            s = Sessione(self.cartella)
            s.leggi_fino(SCELTA)
            if tasti:
                s.scrivi(tasti)
                s.leggi_fino("creare : ")
            time.sleep(0.2)
            os.kill(s.pid, segnale)
            stato, modi = s.fine()
            self.assertEqual(stato, 128 + segnale)
            self.assertEqual(modi, s.modi_iniziali, segnale)

    def test_control_bytes_from_a_file_show_as_placeholders(self):
        ostile = (b"\x1b]0;preso\x07;\x1b[2J\x1b[31m;\x9b\xc2\x9b;"
                  + "\u202eevil\u2066".encode("utf-8") + b"\x7f\n")
        self.scrivi_file("r", ostile)
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        s.scrivi("n")
        s.leggi_fino("creare : ")
        s.scrivi("r\n")
        caricato = s.leggi_fino("Caricati 1 contatti dal file r !")
        # The title sequence's own ";" splits it into first name and surname.
        self.assertIn("\r\n\tCognome : preso^G\r\n\tNome : ^[]0\r\n\tTelefono : ^[[2J^[[31m\r\n"
                      "\tE-Mail : \x9b<U+009B>;<U+202E>evil<U+2066>^?", caricato)
        s.scrivi(".v")
        elenco = s.leggi_fino("totale contatti : 1")
        self.assertNotIn("\x1b", elenco.replace(PULISCI, ""))  # the program's own clear only
        s.scrivi(".e")
        self.assertEqual(s.fine()[0], 0)
        with open(os.path.join(self.cartella, "r"), "rb") as f:
            self.assertEqual(f.read(), ostile)


def main():
    global PROGRAMMA
    parser = argparse.ArgumentParser()
    parser.add_argument("--programma", required=True)
    opzioni, resto = parser.parse_known_args()
    PROGRAMMA = os.path.abspath(opzioni.programma)
    unittest.main(argv=[sys.argv[0]] + resto, verbosity=2)


if __name__ == "__main__":
    main()
