#!/usr/bin/env python3
"""The program under a real pseudo-terminal: keys without Enter, no echo, the screen cleared
at every menu, multi-byte keys taken as one, the terminal's modes put back, and field bytes
that would drive the terminal shown as placeholders.

    terminale.py --programma build/rubrica [unittest options]
"""

import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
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

    def __init__(self, cartella, ambiente=None, righe=24, colonne=80, argomenti=(), prima=()):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cartella)
            # A terminal that moves its cursor, whatever runs the tests.
            comando = list(prima) + [PROGRAMMA] + list(argomenti)
            # The places an emergency copy falls back to stay inside the test's folder.
            casa = {"HOME": os.path.join(cartella, ".casa"), "TMPDIR": os.path.join(cartella, ".temp")}
            os.execvpe(comando[0], comando,
                       dict(os.environ, TERM="xterm", **dict(casa, **(ambiente or {}))))
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", righe, colonne, 0, 0))
        self.schermo = ""
        # The modes every new pseudo-terminal starts with, read from one of its own: the
        # program may already have changed this one's.
        principale, secondario = os.openpty()
        self.modi_iniziali = termios.tcgetattr(principale)
        os.close(principale)
        os.close(secondario)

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
    def assertFineConModi(self, sessione, stato, *messaggio):
        """The program ends with `stato`, and the terminal has the modes it had before."""
        finito, modi = sessione.fine()
        self.assertEqual(finito, stato, *messaggio)
        self.assertEqual(modi, sessione.modi_iniziali, *messaggio)

    def setUp(self):
        self.cartella = tempfile.mkdtemp(prefix="rubrica-pty-")
        self.addCleanup(shutil.rmtree, self.cartella, True)

    def scrivi_file(self, nome, contenuto):
        with open(os.path.join(self.cartella, nome), "wb") as f:
            f.write(contenuto)

    def test_options_that_answer_at_once_leave_the_terminal_alone(self):
        # --help, --version and a search print and end: no screen clearing, no key awaited,
        # and no change of the terminal's modes at all, not even one put back (strace shows
        # every mode the program sets).
        self.scrivi_file("r.txt", b"Mario;Rossi;06 555;m@r.it\n")
        traccia = os.path.join(self.cartella, "traccia")
        prima = ["strace", "-f", "-e", "trace=ioctl", "-o", traccia] if shutil.which("strace") else []
        # LeakSanitizer cannot run under a tracer: with a sanitized program it would end it.
        ambiente = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
        for argomenti, stato, atteso in ((["--help"], 0, "Uso: rubrica"),
                                         (["-V"], 0, "rubrica "),
                                         (["--cerca", "Rossi", "r.txt"], 0, "Contatti trovati : 1"),
                                         (["--mutt", "zzz", "r.txt"], 1, "Trovati 0 contatti"),
                                         (["--bogus"], 2, "rubrica --help")):
            with self.subTest(argomenti=argomenti):
                s = Sessione(self.cartella, ambiente=ambiente, argomenti=argomenti, prima=prima)
                self.assertFineConModi(s, stato)
                self.assertIn(atteso, s.schermo)
                self.assertNotIn("\x1b", s.schermo)
                if prima:
                    with open(traccia) as f:
                        self.assertNotRegex(f.read(), r"TCSETS|TCSETAW?|TCSETAF|SNDCTL_TMR_START")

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
        self.assertFineConModi(s, 0)

    def test_signals_during_a_key_read_and_a_line_read_put_the_modes_back(self):
        for tasti, segnale in (("", signal.SIGINT), ("", signal.SIGTERM), ("", signal.SIGHUP),
                               ("", signal.SIGQUIT), ("n", signal.SIGINT), ("n", signal.SIGTERM),
                               ("n", signal.SIGHUP), ("n", signal.SIGQUIT)):
            s = Sessione(self.cartella)
            s.leggi_fino(SCELTA)
            if tasti:
                s.scrivi(tasti)
                s.leggi_fino("creare : ")
            time.sleep(0.2)
            os.kill(s.pid, segnale)
            self.assertFineConModi(s, 128 + segnale, segnale)

    def test_every_special_key_is_one_key_with_nothing_left_over(self):
        # Each key is followed at once by 'v': a key split in two would redraw the menu
        # twice before the 'v' is answered, and a stray byte could be taken for a command.
        tasti = {"F%d" % (n + 1): "\x1bO" + c for n, c in enumerate("PQRS")}
        tasti.update({"F%d" % n: "\x1b[%d~" % c
                      for n, c in zip(range(5, 13), (15, 17, 18, 19, 20, 21, 23, 24))})
        tasti.update({"up": "\x1b[A", "down": "\x1b[B", "right": "\x1b[C", "left": "\x1b[D",
                      "Home": "\x1b[H", "End": "\x1b[F", "Home (SS3)": "\x1bOH",
                      "End (SS3)": "\x1bOF", "Home (vt)": "\x1b[1~", "End (vt)": "\x1b[4~",
                      "Ctrl+Up": "\x1b[1;5A", "Ctrl+Down": "\x1b[1;5B",
                      "Ctrl+Right": "\x1b[1;5C", "Ctrl+Left": "\x1b[1;5D",
                      "Delete": "\x1b[3~", "Alt+s": "\x1bs", "Alt+e grave": "\x1b\xc3\xa8"})
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        for nome, tasto in tasti.items():
            s.scrivi(tasto + "v")
            risposta = s.leggi_fino("Nessun file aperto!!")
            self.assertEqual(risposta.count(SCELTA), 1, nome)
            self.assertTrue(risposta.startswith(PULISCI), nome)
            s.scrivi("x")
            s.leggi_fino(SCELTA)
        self.assertEqual(s.calma(), "")
        s.scrivi("e")
        self.assertFineConModi(s, 0)

    def test_a_lone_escape_is_a_key_without_waiting_for_the_next(self):
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        attese = []
        for _ in range(3):
            inizio = time.monotonic()
            s.scrivi("\x1b")
            # Nothing follows the ESC: it must be taken alone, by the pause after it.
            self.assertTrue(s.leggi_fino(SCELTA).startswith(PULISCI))
            attese.append(time.monotonic() - inizio)
            s.scrivi("v")  # a plain 'v' now, not Alt+v
            s.leggi_fino("Nessun file aperto!!")
            s.scrivi("x")
            s.leggi_fino(SCELTA)
        s.scrivi("e")
        self.assertEqual(s.fine()[0], 0)
        # Measured, not judged: the time depends on the machine's load.
        sys.stderr.write("(a lone ESC became a key after %s ms) "
                         % ", ".join("%.0f" % (a * 1000) for a in attese))

    def test_end_of_input_at_a_line_read_ends_with_status_1_and_modes_back(self):
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        s.scrivi("n")
        s.leggi_fino("creare : ")
        s.scrivi("\x04")  # Ctrl-D at the start of a line: the end of input
        self.assertFineConModi(s, 1)

    def test_suspend_and_resume_during_a_key_read(self):
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        time.sleep(0.2)
        s.scrivi("\x1a")  # Ctrl-Z
        _, stato = os.waitpid(s.pid, os.WUNTRACED)
        self.assertTrue(os.WIFSTOPPED(stato))
        # Stopped, the terminal is the shell's again: its own modes.
        self.assertEqual(termios.tcgetattr(s.fd), s.modi_iniziali)
        os.kill(s.pid, signal.SIGCONT)  # what `fg` sends
        # Resumed, the key read puts its mode back: no line editing, no echo. (A key typed
        # before that moment would be echoed by the terminal: the program is not yet running.)
        fine = time.monotonic() + 10
        while termios.tcgetattr(s.fd)[3] & (termios.ICANON | termios.ECHO):
            self.assertLess(time.monotonic(), fine, "the key mode never came back")
            time.sleep(0.01)
        # The shell has written on the screen meanwhile: the menu is drawn again.
        self.assertTrue(s.leggi_fino(SCELTA).startswith(PULISCI))
        # And a key acts without Enter, unechoed.
        s.scrivi("v")
        risposta = s.leggi_fino("Nessun file aperto!!")
        self.assertNotIn("v", risposta.replace("Nessun file aperto!!", ""))
        s.scrivi("x")
        s.leggi_fino(SCELTA)
        s.scrivi("e")
        self.assertFineConModi(s, 0)

    def test_suspend_and_resume_during_a_line_read(self):
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        s.scrivi("n")
        s.leggi_fino("creare : ")
        time.sleep(0.2)
        s.scrivi("\x1a")
        _, stato = os.waitpid(s.pid, os.WUNTRACED)
        self.assertTrue(os.WIFSTOPPED(stato))
        self.assertEqual(termios.tcgetattr(s.fd), s.modi_iniziali)
        os.kill(s.pid, signal.SIGCONT)
        s.scrivi("manca\n")
        s.leggi_fino("Creare il file 'manca' file (s / n) ?")
        s.scrivi("n")
        s.leggi_fino("Nessun file aperto o creato!!")
        s.scrivi("xe")
        self.assertFineConModi(s, 0)

    def test_a_pasted_line_too_many_answers_no_later_question(self):
        # Five lines pasted into the add dialogue: the fifth runs as menu keys, and its "n"
        # opens 'n', whose question about the unsaved contact must wait for a key typed
        # after it; the rest of the paste ("nn") is no answer.
        self.scrivi_file("r", b"a;b;c;d\n")
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        s.scrivi("nr\n")
        s.leggi_fino("Caricati 1 contatti dal file r !")
        s.scrivi(".")
        s.leggi_fino(SCELTA)
        s.scrivi("a")
        s.leggi_fino("Nome : ")
        s.scrivi("Mario\nRossi\n06 555\nm@r\nnnn\n")
        s.leggi_fino("Salvare le ultime modifiche (s / n)?")
        self.assertEqual(s.calma(0.5), "")  # still waiting for the answer
        s.scrivi("s")
        s.leggi_fino("Salvati 2 contatti nel file 'r' !!")
        s.scrivi(".")
        s.leggi_fino("creare : ")
        s.scrivi("\x04")
        self.assertFineConModi(s, 1)
        with open(os.path.join(self.cartella, "r"), "rb") as f:
            self.assertEqual(f.read(), b"Mario;Rossi;06 555;m@r\na;b;c;d\n")

    def test_standard_output_gone_ends_the_session_with_the_modes_back(self):
        # Keys from the terminal, the screen into a pipe whose reader goes away.
        self.scrivi_file("r", b"a;b;c;d\n")
        padrone, servo = os.openpty()
        modi = termios.tcgetattr(servo)
        lettura, scrittura = os.pipe()
        processo = subprocess.Popen([PROGRAMMA], stdin=servo, stdout=scrittura,
                                    stderr=subprocess.PIPE, cwd=self.cartella)
        os.close(scrittura)
        os.write(padrone, b"nr\n")
        schermo = b""
        while b"Caricati 1 contatti" not in schermo:
            schermo += os.read(lettura, 65536)
        os.write(padrone, b".aN\nC\nT\nE\n")
        while not schermo.endswith(b"elenco : 2\n\n\t\tMenu'\n\n" + b"\n\tn - apri / crea File"
                                   b"\n\ta - aggiungi contatto\n\tc - cerca contatto\n\tm - "
                                   b"modifica contatto\n\td - elimina contatto\n\tv - visualizza"
                                   b" elenco\n\ts - salva dati su file\n\tx - esporta XML\n\tw - "
                                   b"esporta CSV\n\te - esci\n\n\tscelta : "):
            schermo += os.read(lettura, 65536)
        os.close(lettura)
        os.write(padrone, b"v")
        _, err = processo.communicate(timeout=10)
        self.assertEqual(processo.returncode, 141)
        self.assertEqual(termios.tcgetattr(servo), modi)
        self.assertIn(b"'r.save'", err)
        with open(os.path.join(self.cartella, "r.save"), "rb") as f:
            self.assertEqual(f.read(), b"N;C;T;E\na;b;c;d\n")
        os.close(servo)
        os.close(padrone)

    def test_a_signal_while_the_pager_runs_ends_the_session_at_once_with_the_copy(self):
        # A pager that never reads and never ends, once the book is loaded (the load's
        # listing goes through the pager too). 30 contacts fit in its pipe: the program
        # waits for the pager; 2000 do not: it is blocked writing to it.
        for contatti, segnale in ((30, signal.SIGTERM), (2000, signal.SIGTERM),
                                  (30, signal.SIGHUP)):
            with self.subTest(contatti=contatti, segnale=segnale):
                pid_file = os.path.join(self.cartella, "pid")
                for nome in ("pid", "r.save", "ferma"):
                    if os.path.exists(os.path.join(self.cartella, nome)):
                        os.remove(os.path.join(self.cartella, nome))
                righe = "".join("Nome%04d;Cognome%04d;06;n@x\n" % (i, i) for i in range(contatti))
                self.scrivi_file("r", righe.encode())
                s = Sessione(self.cartella, {"PAGER": "if [ -e ferma ]; then echo $$ > pid; "
                                                      "exec sleep 300; else cat > /dev/null; fi"})
                s.leggi_fino(SCELTA)
                s.scrivi("nr\r")
                s.leggi_fino("Caricati")
                self.scrivi_file("ferma", b"")
                s.scrivi(".a")
                for valore in ("Zeno", "Abate", "1", "z@a"):
                    s.leggi_fino(" : ")
                    s.scrivi(valore + "\r")
                s.leggi_fino(SCELTA)
                s.scrivi("v")
                fine = time.monotonic() + 10
                paginatore = ""
                while not paginatore.strip():
                    self.assertLess(time.monotonic(), fine, "the pager never ran")
                    time.sleep(0.05)
                    if os.path.exists(pid_file):
                        with open(pid_file) as f:
                            paginatore = f.read()
                paginatore = int(paginatore)
                time.sleep(0.3)
                inizio = time.monotonic()
                os.kill(s.pid, segnale)
                self.assertFineConModi(s, 128 + segnale)
                self.assertLess(time.monotonic() - inizio, 5)
                with open(os.path.join(self.cartella, "r.save")) as f:
                    self.assertEqual(f.read(), "Zeno;Abate;1;z@a\n" + righe)
                with self.assertRaises(ProcessLookupError):  # stopped, and reaped
                    os.kill(paginatore, 0)

    def test_ctrl_c_cuts_the_load_of_a_large_book_short(self):
        with open(os.path.join(self.cartella, "r"), "w") as f:
            for i in range(100000):
                f.write("Nome%06d;Cognome%06d;06 %06d;n%06d@example.it\n" % (i, i, i, i))
        # No pager: the listing of the load itself is written to the screen.
        s = Sessione(self.cartella, {"PAGER": "cat"})
        s.leggi_fino(SCELTA)
        s.scrivi("nr\n")
        s.leggi_fino("Cognome : Cognome000000")  # loading; the screen is not read meanwhile
        inizio = time.monotonic()
        s.scrivi("\x03")
        stato, modi = s.fine(60)
        sys.stderr.write("(ended %.2f s after Ctrl-C) " % (time.monotonic() - inizio))
        self.assertEqual(stato, 130)
        self.assertEqual(modi, s.modi_iniziali)
        self.assertNotIn("Caricati", s.schermo)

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


class Sessioni(unittest.TestCase):
    """What the stories at a terminal share: a folder, its files, the first steps."""

    def setUp(self):
        self.cartella = tempfile.mkdtemp(prefix="rubrica-pty-")
        self.addCleanup(shutil.rmtree, self.cartella, True)

    def percorso(self, nome):
        return os.path.join(self.cartella, nome)

    def leggi(self, nome):
        with open(self.percorso(nome), "rb") as f:
            return f.read()

    def rispondi(self, s, tasto):
        """Answers the question on the screen once its key read has started: a key typed
        before that would be thrown away with what was typed ahead."""
        fine = time.monotonic() + 10
        while termios.tcgetattr(s.fd)[3] & termios.ICANON:
            self.assertLess(time.monotonic(), fine, "the key read never started")
            time.sleep(0.01)
        s.scrivi(tasto)

    def apri(self, s, nome, nuovo=False):
        s.scrivi("n")
        s.leggi_fino("creare : ")
        s.scrivi(nome + "\r")
        if nuovo:
            s.leggi_fino("(s / n) ?")
            self.rispondi(s, "s")
        s.leggi_fino("File creato" if nuovo else "!")
        s.scrivi(".")
        s.leggi_fino(SCELTA)

    def esci_salvando(self, s):
        s.scrivi("s")
        s.leggi_fino("Salvati")
        s.scrivi(".e")
        finito, modi = s.fine()
        self.assertEqual(finito, 0)
        self.assertEqual(modi, s.modi_iniziali)


class Editore(Sessioni):
    """Lines edited in place at a terminal, modify offering the current values, long texts
    through a pager, flow control off."""

    def test_edited_values_reach_the_file_exactly_and_no_escape_ever_does(self):
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        self.apri(s, "r", nuovo=True)
        s.scrivi("a")
        s.leggi_fino("Nome : ")
        s.scrivi("Ugx\x1b[D\x7fo\r")                 # Left, Backspace, insert
        s.leggi_fino("Cognome : ")
        s.scrivi("Foscolo\x1b[A\x1b[B\x1bOP\x1b[15~\x1b[1;5D\x1bx\r")  # history, F1, F5...
        s.leggi_fino("Telefono : ")
        s.scrivi("0123\x01\x1b[3~\x05\x02\x7f\x1b[F4\r")  # Home, Delete, End, Ctrl-B...
        s.leggi_fino("E-Mail : ")
        s.scrivi("\r")                                # an empty value
        s.leggi_fino("Valore non corretto...Ripeti!!")
        # Accented and wide characters are erased whole.
        s.scrivi("citt\xc3\xa0\xc3\xa0\x7f\xe6\x9d\x8e\xe6\x9d\x8ex\x7f\x7f\r")
        s.leggi_fino(SCELTA)
        self.esci_salvando(s)
        self.assertEqual(self.leggi("r"), "Uox;Foscolo;134;citt\u00e0\u674e\n".encode("utf-8"))

    def test_history_recalls_the_lines_of_the_same_kind_of_prompt(self):
        self.scrivi = None
        with open(self.percorso("r"), "wb") as f:
            f.write(b"Mario;Rossi;06;mario@example.it\nAnna;Verdi;02;anna@example.it\n")
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        self.apri(s, "r")
        s.scrivi("c")
        s.leggi_fino("cercare :")
        s.scrivi("Verdi\r")
        s.leggi_fino("Contatti trovati : 1")
        s.scrivi(".c")
        s.leggi_fino("cercare :")
        s.scrivi("\x1b[A\r")  # Up: the search typed before
        s.leggi_fino("Contatti trovati : 1")
        s.scrivi(".n")
        s.leggi_fino("creare : ")
        s.scrivi("\x1b[A\x1b[A\r")  # the file name, not the search text
        self.assertIn("Caricati 2 contatti dal file r !", s.leggi_fino("file r !"))
        s.scrivi(".a")
        s.leggi_fino("Nome : ")
        s.scrivi("\x1b[A\r")  # no contact value typed yet: nothing to recall
        s.leggi_fino("Valore non corretto...Ripeti!!")
        s.scrivi("Luca\rBianchi\r\x1b[A\x1b[A\x7f\r\x1b[A\r")
        s.leggi_fino(SCELTA)
        self.esci_salvando(s)
        self.assertIn(b"Luca;Bianchi;Luc;Luc\n", self.leggi("r"))

    def test_suspend_and_resume_in_the_middle_of_a_line_keeps_the_text(self):
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        s.scrivi("n")
        s.leggi_fino("creare : ")
        s.scrivi("ab\xc3\xa8")
        s.leggi_fino("\xc3\xa8")  # read as latin-1: the two bytes of the accented letter
        time.sleep(0.2)
        s.scrivi("\x1a")
        _, stato = os.waitpid(s.pid, os.WUNTRACED)
        self.assertTrue(os.WIFSTOPPED(stato))
        self.assertEqual(termios.tcgetattr(s.fd), s.modi_iniziali)
        os.kill(s.pid, signal.SIGCONT)
        # The prompt's line is drawn again with what was typed.
        s.leggi_fino("\t\tNome del file da aprire o da creare : ab\xc3\xa8")
        s.scrivi("c\r")
        s.leggi_fino("Creare il file 'ab\xc3\xa8c' file (s / n) ?")
        self.rispondi(s, "n")
        s.leggi_fino("Nessun file aperto o creato!!")
        s.scrivi(".e")
        self.assertEqual(s.fine()[0], 0)

    def test_modify_offers_the_current_values_and_refuses_an_emptied_one(self):
        riga = "Mario;Rossi;06 555;m\u00e0rio@example.it\n".encode("utf-8")
        with open(self.percorso("r"), "wb") as f:
            f.write(riga)
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        self.apri(s, "r")
        s.scrivi("m")
        s.leggi_fino("modificare :")
        s.scrivi("Rossi\r")
        s.leggi_fino("(s / n) ? ")
        self.rispondi(s, "s")
        # Each value after its prompt, the cursor at its end (ESC [ n C: to column n).
        s.leggi_fino("\tNome : Mario\r\x1b[20C")
        s.scrivi("\r")
        s.leggi_fino("\tCognome : Rossi\r\x1b[23C")
        s.scrivi("\r")
        s.leggi_fino("\tTelefono : 06 555\r\x1b[25C")
        s.scrivi("\r")
        s.leggi_fino("\tE-Mail : m\xc3\xa0rio@example.it\r\x1b[33C")
        s.scrivi("\r")
        s.leggi_fino("Contatto modificato !!")
        s.scrivi(".s")
        s.leggi_fino("Salvati")
        self.assertEqual(self.leggi("r"), riga)  # four Enters keep all four values
        s.scrivi(".m")
        s.leggi_fino("modificare :")
        s.scrivi("Rossi\r")
        s.leggi_fino("(s / n) ? ")
        self.rispondi(s, "s")
        s.leggi_fino("Nome : Mario")
        s.scrivi("\x17Luigi\r")  # Ctrl-W, a new name
        s.leggi_fino("Cognome : Rossi")
        s.scrivi("\x15\r")  # emptied: refused, and offered again empty
        dopo = s.leggi_fino("Ripeti!!\r\n")
        s.scrivi("x")
        ripreso = s.leggi_fino("x")
        self.assertNotIn("Rossi", dopo + ripreso)
        s.scrivi("\x7fBianchi\r\x01+39 \r\r")
        s.leggi_fino("Contatto modificato !!")
        s.scrivi(".")
        s.leggi_fino(SCELTA)
        self.esci_salvando(s)
        self.assertEqual(self.leggi("r"),
                         "Luigi;Bianchi;+39 06 555;m\u00e0rio@example.it\n".encode("utf-8"))

    def test_modify_keeps_an_offered_value_that_a_typed_one_could_not_be(self):
        # Read from a file: an empty telephone, an e-mail holding ";". Enter keeps each as it
        # is; the same text typed anew is refused, as every typed value with ";" is.
        for riga in (b"Mario;Rossi;;m@x\n", b"Mario;Rossi;06;m@x;y\n"):
            with open(self.percorso("r"), "wb") as f:
                f.write(riga)
            s = Sessione(self.cartella)
            s.leggi_fino(SCELTA)
            self.apri(s, "r")
            s.scrivi("m")
            s.leggi_fino("modificare :")
            s.scrivi("Rossi\r")
            s.leggi_fino("(s / n) ? ")
            self.rispondi(s, "s")
            for prompt in ("Nome : ", "Cognome : ", "Telefono : ", "E-Mail : "):
                s.leggi_fino(prompt)
                s.scrivi("\r")
            s.leggi_fino("Contatto modificato !!")
            self.assertNotIn("Ripeti", s.schermo)
            s.scrivi(".")
            s.leggi_fino(SCELTA)
            self.esci_salvando(s)
            self.assertEqual(self.leggi("r"), riga)
        # Typed anew, the same e-mail with ";" is refused, and so is an emptied telephone.
        with open(self.percorso("r"), "wb") as f:
            f.write(b"Mario;Rossi;06;m@x;y\n")
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        self.apri(s, "r")
        s.scrivi("m")
        s.leggi_fino("modificare :")
        s.scrivi("Rossi\r")
        s.leggi_fino("(s / n) ? ")
        self.rispondi(s, "s")
        for prompt in ("Nome : ", "Cognome : "):
            s.leggi_fino(prompt)
            s.scrivi("\r")
        s.leggi_fino("Telefono : 06")
        s.scrivi("\x15\r")  # emptied
        s.leggi_fino("Ripeti!!")
        s.scrivi("07\r")
        s.leggi_fino("E-Mail : m@x;y")
        s.scrivi("z\r")  # changed, still holding ";": refused
        s.leggi_fino("Ripeti!!")
        s.scrivi("m@x\r")
        s.leggi_fino("Contatto modificato !!")
        s.scrivi(".")
        s.leggi_fino(SCELTA)
        self.esci_salvando(s)
        self.assertEqual(self.leggi("r"), b"Mario;Rossi;07;m@x\n")

    def test_a_refused_value_in_a_pasted_block_drops_the_rest_and_asks_the_field_again(self):
        # The lines pasted after a refused value were meant for the fields after it: they are
        # thrown away, the field's prompt shows again with its label, and nothing more is
        # asked until a new value is typed. Once for a value typed anew, once for one offered.
        def rifiutato(s, prompt):
            dopo = s.leggi_fino("Ripeti!!\r\n")
            dopo = dopo[dopo.index("Ripeti!!\r\n") + 10:] + s.calma(0.5)
            self.assertTrue(dopo.startswith(prompt), repr(dopo))
            # No later prompt: the rest of the paste is gone.
            self.assertNotIn(":", dopo.replace(prompt, ""), repr(dopo))
            return dopo

        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        self.apri(s, "r", nuovo=True)
        s.scrivi("a")
        s.leggi_fino("Nome : ")
        s.scrivi("Mario\r;x\r06 555\rm@r\r")
        schermo = rifiutato(s, "\tCognome : ")
        self.assertNotIn("06 555", schermo)
        s.scrivi("Rossi\r")
        s.leggi_fino("\tTelefono : ")
        s.scrivi("06 555\r")
        s.leggi_fino("\tE-Mail : ")
        s.scrivi("m@r\r")
        s.leggi_fino(SCELTA)
        s.scrivi("s")
        s.leggi_fino("Salvati")
        self.assertEqual(self.leggi("r"), b"Mario;Rossi;06 555;m@r\n")
        s.scrivi(".m")
        s.leggi_fino("modificare :")
        s.scrivi("Rossi\r")
        s.leggi_fino("(s / n) ? ")
        self.rispondi(s, "s")
        s.leggi_fino("Nome : Mario")
        s.scrivi("\x15Luigi\r\x15;\rBianchi\r\x1507\r\r")  # the surname emptied to ";"
        schermo = rifiutato(s, "\tCognome : ")
        self.assertNotIn("Bianchi", schermo)
        s.scrivi("Verdi\r")
        s.leggi_fino("Telefono : 06 555")
        s.scrivi("\r")
        s.leggi_fino("E-Mail : m@r")
        s.scrivi("\r")
        s.leggi_fino("Contatto modificato !!")
        s.scrivi(".")
        s.leggi_fino(SCELTA)
        self.esci_salvando(s)
        self.assertEqual(self.leggi("r"), b"Luigi;Verdi;06 555;m@r\n")

    def scrivi_rubrica(self, n):
        with open(self.percorso("r"), "wb") as f:
            for i in range(n):
                f.write(b"Nome%03d;Cognome%03d;06 %03d;n%03d@example.it\n" % (i, i, i, i))

    def test_a_list_or_load_taller_than_the_window_goes_to_the_pager_a_short_one_does_not(self):
        # The recording pager notes the terminal's modes it runs with, then keeps the text.
        registro = self.percorso("registro")
        pagina = "stty -a < /dev/tty > '%s.modi'; cat > '%s'" % (registro, registro)
        self.scrivi_rubrica(30)
        s = Sessione(self.cartella, {"PAGER": pagina})
        s.leggi_fino(SCELTA)
        # The listing of the load goes there first; the count and the pause follow on the
        # screen, after it.
        inizio = len(s.schermo)
        self.apri(s, "r")
        with open(registro, "rb") as f:
            testo = f.read()
        self.assertTrue(testo.startswith(b"\n\tCognome : Cognome000\n\tNome : Nome000\n"))
        self.assertTrue(testo.endswith(b"\tE-Mail : n029@example.it"))
        self.assertNotIn("Cognome000", s.schermo[inizio:])
        self.assertIn("\r\n\r\n\tCaricati 30 contatti dal file r !", s.schermo[inizio:])
        os.unlink(registro)
        os.unlink(registro + ".modi")
        inizio = len(s.schermo)
        s.scrivi("v")
        s.leggi_fino(PULISCI)
        fine = time.monotonic() + 10
        while not os.path.exists(registro + ".modi") or not os.path.exists(registro):
            self.assertLess(time.monotonic(), fine, "the pager never ran")
            time.sleep(0.05)
        s.calma(0.5)
        with open(registro, "rb") as f:
            testo = f.read()
        self.assertTrue(testo.startswith(b"\n\n\tcontatto n.0\n\n\tCognome : Cognome000\n"))
        self.assertTrue(testo.endswith(b"\tE-Mail : n029@example.it\n\n\ttotale contatti : 30"))
        self.assertNotIn("Cognome000", s.schermo[inizio:])  # the pager, not the program, showed it
        with open(registro + ".modi") as f:
            modi = f.read().split()
        # The user's own modes while the pager runs: line editing, echo, flow control.
        for modo in ("icanon", "echo", "ixon"):
            self.assertIn(modo, modi)
        s.scrivi(".")  # the pause after the pager
        s.leggi_fino(SCELTA)
        # A search with many results goes there too.
        os.unlink(registro)
        s.scrivi("c")
        s.leggi_fino("cercare :")
        s.scrivi("Nome0\r")
        fine = time.monotonic() + 10
        while not os.path.exists(registro):
            self.assertLess(time.monotonic(), fine, "the pager never ran")
            time.sleep(0.05)
        s.calma(0.5)
        with open(registro, "rb") as f:
            self.assertTrue(f.read().endswith(b"\n\tContatti trovati : 30"))
        s.scrivi(".e")
        self.assertEqual(s.fine()[0], 0)

        # Five contacts fit in 60 rows: printed as ever, no pager.
        os.unlink(registro)
        self.scrivi_rubrica(5)
        s = Sessione(self.cartella, {"PAGER": pagina}, righe=60)
        s.leggi_fino(SCELTA)
        self.apri(s, "r")
        self.assertIn("Cognome : Cognome004", s.schermo)
        s.scrivi("v")
        s.leggi_fino("totale contatti : 5")
        s.scrivi(".e")
        self.assertEqual(s.fine()[0], 0)
        self.assertFalse(os.path.exists(registro))

    def test_a_pager_that_cannot_start_after_an_export_leaves_the_text_to_the_program(self):
        # The export's opener must leave the pager's exit status to be waited for: its 127
        # is what says that nothing was shown.
        cartella_bin = self.percorso("bin")
        os.mkdir(cartella_bin)
        with open(os.path.join(cartella_bin, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(cartella_bin, "xdg-open"), 0o755)
        self.scrivi_rubrica(30)
        s = Sessione(self.cartella, {"PAGER": "pager-che-non-esiste",
                                     "PATH": cartella_bin + os.pathsep + os.environ["PATH"]})
        s.leggi_fino(SCELTA)
        self.apri(s, "r")
        for comando, creato in (("w", "r.csv"), ("x", "r.xml")):
            s.scrivi(comando)
            s.leggi_fino("Creato il file '%s' !!" % creato)
            s.scrivi(".")
            s.leggi_fino(SCELTA)
            s.scrivi("v")
            schermo = s.leggi_fino("totale contatti : 30", secondi=5)
            self.assertIn("Cognome : Cognome000", schermo, comando)
            s.scrivi(".")
            s.leggi_fino(SCELTA)
        s.scrivi("e")
        self.assertEqual(s.fine()[0], 0)

    def test_ctrl_s_does_not_stop_the_output_and_leaving_ends_the_line(self):
        self.scrivi_rubrica(2)
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        self.assertEqual(termios.tcgetattr(s.fd)[0] & termios.IXON, 0)
        self.apri(s, "r")
        s.scrivi("\x13")  # Ctrl-S: a key like any other, the menu is drawn again
        s.leggi_fino(SCELTA)
        s.scrivi("v")
        s.leggi_fino("totale contatti : 2")
        s.scrivi(".e")
        s.leggi_fino(SCELTA)
        finito, modi = s.fine()
        self.assertEqual(finito, 0)
        self.assertEqual(modi, s.modi_iniziali)  # flow control back as it was
        self.assertTrue(s.schermo.endswith(SCELTA + "\r\n"), repr(s.schermo[-40:]))

class Completamento(Sessioni):
    """File names at a terminal: Tab completes them, "~/" is the home folder."""

    def test_tab_completes_a_second_tab_lists_and_tilde_is_home(self):
        with open(self.percorso("rubrica.txt"), "wb") as f:
            f.write(b"a;b;c;d\n")
        os.mkdir(self.percorso("rubriche"))
        os.mkdir(self.percorso(".casa"))
        with open(self.percorso(".casa/libro"), "wb") as f:
            f.write(b"a;b;c;d\ne;f;g;h\n")
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        s.scrivi("n")
        s.leggi_fino("creare : ")
        s.scrivi("ru\t")
        s.leggi_fino("creare : rubric")
        s.scrivi("\t")  # two names begin so: listed, then the line again below them
        s.leggi_fino("\r\nrubrica.txt  rubriche/  \r\n\r\x1b[J\t\tNome del file da aprire o da "
                     "creare : rubric")
        s.scrivi("a\t\r")
        s.leggi_fino("Caricati 1 contatti dal file rubrica.txt !")
        s.scrivi(".n")
        s.leggi_fino("creare : ")
        s.scrivi("~/li\t")
        s.leggi_fino("creare : ~/libro")
        s.scrivi("\r")
        s.leggi_fino("Caricati 2 contatti dal file %s !" % self.percorso(".casa/libro"))
        s.scrivi(".e")
        self.assertEqual(s.fine()[0], 0)


class Motivi(Sessioni):
    """At a terminal a file that could not be created or loaded says why."""

    def test_a_creation_that_fails_says_why(self):
        os.mkdir(self.percorso("cartella"))
        casi = [("manca/r", "la cartella non esiste"),
                ("cartella", "e' una cartella"),
                ("x" * 300, "nome troppo lungo"),
                ("/dev/full/r", "una parte del percorso non e' una cartella")]
        if os.path.isdir("/sys/kernel"):
            casi.append(("/sys/kernel/r", "permesso negato"))  # even for root
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        for nome, motivo in casi:
            with self.subTest(nome=nome):
                s.scrivi("n")
                s.leggi_fino("creare : ")
                s.scrivi(nome + "\r")
                s.leggi_fino("(s / n) ?")
                self.rispondi(s, "s")
                self.assertIn("Errore durante la creazione del file!!\r\n\tMotivo: %s." % motivo,
                              s.leggi_fino(motivo + "."))
                s.scrivi(".")
                s.leggi_fino(SCELTA)
        s.scrivi("e")
        self.assertEqual(s.fine()[0], 0)

    def test_an_incompatible_file_names_its_first_bad_line_and_a_vcard_the_import(self):
        with open(self.percorso("r"), "wb") as f:
            f.write(b"a;b;c;d\ne;f;g;h\nsolo;due\ni;j;k;l\n")
        with open(self.percorso("c.vcf"), "wb") as f:
            f.write(b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Mario Rossi\r\nEND:VCARD\r\n")
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        for nome, riga, vcard in (("r", 3, False), ("c.vcf", 1, True)):
            with self.subTest(nome=nome):
                s.scrivi("n")
                s.leggi_fino("creare : ")
                s.scrivi(nome + "\r")
                schermo = s.leggi_fino("separati da ';'.")
                self.assertIn("file non compatibile!!\r\n\tLa riga %d non ha i quattro campi "
                              "separati da ';'." % riga, schermo)
                time.sleep(0.2)
                s.scrivi(".")
                schermo += s.leggi_fino(SCELTA)
                suggerimento = ("separati da ';'.\r\n\tE' un file vCard: per aggiungerne i "
                                "contatti a una rubrica usare 'rubrica --importa FILE RUBRICA'.")
                self.assertEqual(suggerimento in schermo, vcard)
        s.scrivi("e")
        self.assertEqual(s.fine()[0], 0)


class Indietro(Sessioni):
    """Escape gives up the command under way: the menu again, the list and the unsaved flag
    as they were before it."""

    LIBRO = b"Luca;Bianchi;03;l@b.it\nMario;Rossi;06;m@r.it\nAnna;Verdi;02;a@v.it\n"
    AGGIUNTO = b"Zeno;Zeta;09;z@z.it\n"

    def assertFineConModi(self, s, stato):
        finito, modi = s.fine()
        self.assertEqual(finito, stato)
        self.assertEqual(modi, s.modi_iniziali)

    def annulla(self, s, conto, domanda=False):
        """Escape at the prompt or question on the screen: the title and the menu again."""
        if domanda:
            self.rispondi(s, "\x1b")
        else:
            time.sleep(0.1)
            s.scrivi("\x1b")
        schermo = s.leggi_fino(SCELTA)
        self.assertIn(PULISCI + "\r\n\t\t\tGestione contatti\r\n", schermo)
        self.assertIn("contatti presenti nell'elenco : %d\r\n" % conto, schermo)

    def test_escape_in_any_prompt_or_question_of_a_command_gives_it_up(self):
        # (keys, what they wait for, whether Escape answers a question), step by step up to
        # the Escape; with and without an unsaved change made before the command.
        casi = {
            "a, first field": [("a", "Nome : ", False)],
            "a, third field": [("a", "Nome : ", False), ("Ugo\r", "Cognome : ", False),
                               ("Foscolo\r", "Telefono : ", False)],
            "c": [("c", "cercare :", False)],
            "m, search text": [("m", "modificare :", False)],
            "m, second question": [("m", "modificare :", False), ("i\r", "(s / n) ? ", True),
                                   ("n", "Rossi", True)],
            "m, new fields": [("m", "modificare :", False), ("Rossi\r", "(s / n) ? ", True),
                              ("s", "Nome : Mario", False), ("\x15Ugo\r", "Cognome : Rossi", False),
                              ("\x15X", "Cognome : X", False)],
            "d, question": [("d", "eliminare :", False), ("Verdi\r", "(s / n) ? ", True)],
            "n, file name": [("n", "creare : ", False), ("altro", "altro", False)],
            "n, creation question": [("n", "creare : ", False), ("nuovo\r", "(s / n) ?", True)],
        }
        for modificato in (False, True):
            for nome, passi in casi.items():
                if modificato and nome.startswith("n"):
                    passi = [(passi[0][0], "(s / n)?", True), ("n", "creare : ", False)] + passi[1:]
                with self.subTest(caso=nome, modificato=modificato):
                    with open(self.percorso("r"), "wb") as f:
                        f.write(self.LIBRO)
                    s = Sessione(self.cartella)
                    s.leggi_fino(SCELTA)
                    self.apri(s, "r")
                    conto = 3
                    if modificato:
                        s.scrivi("aZeno\rZeta\r09\rz@z.it\r")
                        s.leggi_fino(SCELTA)
                        conto = 4
                    for tasti, atteso, domanda in passi:
                        if domanda:
                            self.rispondi(s, tasti)
                        else:
                            s.scrivi(tasti)
                        s.leggi_fino(atteso)
                    self.annulla(s, conto, domanda=passi[-1][2])
                    s.scrivi("e")
                    if modificato:
                        # The flag is still set, and Escape at the exit question goes back too.
                        s.leggi_fino("Vuoi salvarli (s / n)?")
                        self.annulla(s, conto, domanda=True)
                        self.esci_salvando(s)
                        atteso = self.LIBRO + self.AGGIUNTO
                    else:
                        self.assertFineConModi(s, 0)
                        atteso = self.LIBRO
                    self.assertEqual(self.leggi("r"), atteso)
                    self.assertFalse(os.path.exists(self.percorso("nuovo")))

    def test_escape_after_the_book_changed_on_disk_or_at_the_rescue_copy(self):
        with open(self.percorso("r"), "wb") as f:
            f.write(self.LIBRO)
        s = Sessione(self.cartella)
        s.leggi_fino(SCELTA)
        self.apri(s, "r")
        # Another program changes the book: Escape at the question before the save is 'n'.
        with open(self.percorso("r"), "ab") as f:
            f.write(self.AGGIUNTO)
        s.scrivi("s")
        s.leggi_fino("o non salvare (n)?")
        self.rispondi(s, "\x1b")
        s.leggi_fino("\r\n\r\n\tFile non salvato !!")
        s.scrivi(".")
        self.assertIn("contatti presenti nell'elenco : 3\r\n", s.leggi_fino(SCELTA))
        self.assertEqual(self.leggi("r"), self.LIBRO + self.AGGIUNTO)
        # And 'u' merges there as through a pipe.
        s.scrivi("s")
        s.leggi_fino("o non salvare (n)?")
        self.rispondi(s, "u")
        s.leggi_fino("Unite le modifiche dell'altro programma: 1 contatti aggiunti, 0 eliminati."
                     "\r\n\r\n\tSalvati 4 contatti nel file 'r' !!")
        s.scrivi(".")
        self.assertIn("contatti presenti nell'elenco : 4\r\n", s.leggi_fino(SCELTA))
        # A newer emergency copy of another book: Escape at its offer gives r back.
        with open(self.percorso("q"), "wb") as f:
            f.write(self.AGGIUNTO)
        with open(self.percorso("q.save"), "wb") as f:
            f.write(self.LIBRO[:45])  # two contacts
        ora = time.time()
        os.utime(self.percorso("q"), (ora - 60, ora - 60))
        s.scrivi("n")
        s.leggi_fino("creare : ")
        s.scrivi("q\r")
        s.leggi_fino("(s / n)?")
        self.annulla(s, 4, domanda=True)
        s.scrivi("e")
        self.assertFineConModi(s, 0)

    def test_a_book_named_at_the_start_given_up_leaves_none_open(self):
        with open(self.percorso("q"), "wb") as f:
            f.write(self.AGGIUNTO)
        with open(self.percorso("q.save"), "wb") as f:
            f.write(self.LIBRO)
        ora = time.time()
        os.utime(self.percorso("q"), (ora - 60, ora - 60))
        s = Sessione(self.cartella, argomenti=["q"])
        s.leggi_fino("(s / n)?")
        self.annulla(s, 0, domanda=True)
        s.scrivi("v")
        s.leggi_fino("Nessun file aperto!!")
        s.scrivi(".e")
        self.assertFineConModi(s, 0)


class Tmux(unittest.TestCase):
    """The program in a tmux pane: what a hostile file shows must not drive the terminal."""

    def setUp(self):
        if shutil.which("tmux") is None:
            self.skipTest("tmux missing: the pane title NOT tested")
        self.cartella = tempfile.mkdtemp(prefix="rubrica-tmux-")
        self.addCleanup(shutil.rmtree, self.cartella, True)
        self.presa = os.path.join(self.cartella, "tmux.sock")
        self.addCleanup(subprocess.run, ["tmux", "-S", self.presa, "kill-server"],
                        capture_output=True)

    def tmux(self, *argomenti):
        return subprocess.run(["tmux", "-S", self.presa] + list(argomenti), check=True,
                              capture_output=True, text=True,
                              env=dict(os.environ, TERM="xterm-256color")).stdout

    def attendi(self, testo, sessione="prova"):
        fine = time.monotonic() + 10
        while time.monotonic() < fine:
            schermo = self.tmux("capture-pane", "-p", "-t", sessione)
            if testo in schermo:
                return schermo
            time.sleep(0.05)
        raise AssertionError("%r never appeared in the pane: %r" % (testo, schermo))

    def test_a_hostile_file_changes_neither_the_pane_title_nor_the_screen(self):
        ostile = (b"\x1b]0;preso\x07;\x1b]2;preso\x1b\\;\x1b[2J\x1b[H\xc2\x9b2J;"
                  + "\u202eevil\u2066\u2069".encode("utf-8") + b"\n")
        with open(os.path.join(self.cartella, "r"), "wb") as f:
            f.write(ostile)
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "prova", "-x", "120", "-y", "40",
                  "-c", self.cartella, PROGRAMMA)
        self.tmux("select-pane", "-t", "prova", "-T", "titolo-del-riquadro")
        self.attendi("scelta :")
        self.tmux("send-keys", "-t", "prova", "n")
        self.attendi("creare :")
        self.tmux("send-keys", "-t", "prova", "r", "Enter")
        schermo = self.attendi("Caricati 1 contatti dal file r !")
        self.assertEqual(self.tmux("display-message", "-p", "-t", "prova", "#{pane_title}").strip(),
                         "titolo-del-riquadro")
        # Nothing cleared the screen after the title: every line of the contact is there
        # (the title sequences' own ";" split them among the fields).
        self.assertIn("Gestione contatti", schermo)
        self.assertIn("Cognome : preso^G\n", schermo)
        self.assertIn("Nome : ^[]0\n", schermo)
        self.assertIn("Telefono : ^[]2\n", schermo)
        self.assertIn("E-Mail : preso^[\\;^[[2J^[[H<U+009B>2J;<U+202E>evil<U+2066><U+2069>\n",
                      schermo)
        self.tmux("send-keys", "-t", "prova", ".", "e")

    def test_a_prompt_wider_than_the_window_shows_once(self):
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "prova", "-x", "30", "-y", "20",
                  "-c", self.cartella, PROGRAMMA)
        self.attendi("scelta :")
        self.tmux("send-keys", "-t", "prova", "n")
        self.attendi("reare :")
        self.tmux("send-keys", "-t", "prova", "-l", "xy")
        schermo = self.attendi("creare : xy")
        self.assertEqual(schermo.count("Nome del"), 1, schermo)

    def test_every_way_out_leaves_the_shell_a_fresh_line(self):
        # The program run by a shell that writes a line of its own after it, in a pane 60
        # columns wide: that line must start below everything the program drew.
        # (The shell survives the Ctrl-C meant for the program, as an interactive one would.)
        comando = "trap : INT; %s; echo \"[uscito $?]\"; sleep 30" % PROGRAMMA
        nome = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ"  # wraps after the prompt
        casi = {
            "Ctrl-C at the menu": ([], "C-c", 130),
            "e at the menu": ([], "e", 0),
            "Ctrl-C inside a wrapped line": (["n", "-l", nome, "C-a"], "C-c", 130),
            "Ctrl-D on an empty line": (["n"], "C-d", 1),
        }
        # Each case in a session of its own, all left to the server's end: a server whose
        # last session has just gone may still be on its way out when the next one starts.
        for numero, (caso, (prima, ultimo, stato)) in enumerate(casi.items()):
            with self.subTest(caso=caso):
                sessione = "uscita%d" % numero
                self.tmux("-f", "/dev/null", "new-session", "-d", "-s", sessione, "-x", "60",
                          "-y", "20", "-c", self.cartella, "sh", "-c", comando)
                self.attendi("scelta :", sessione)
                if prima:
                    self.tmux("send-keys", "-t", sessione, prima[0])
                    self.attendi("creare :", sessione)
                if prima[1:]:
                    self.tmux("send-keys", "-t", sessione, *prima[1:3])
                    self.attendi("DEFGHIJ", sessione)
                    self.tmux("send-keys", "-t", sessione, *prima[3:])  # the cursor to the start
                    time.sleep(0.2)
                self.tmux("send-keys", "-t", sessione, ultimo)
                righe = self.attendi("[uscito %d]" % stato, sessione).rstrip("\n").split("\n")
                uscito = next(i for i, r in enumerate(righe) if "[uscito" in r)
                self.assertTrue(righe[uscito].startswith("[uscito"), righe)
                if nome in prima:
                    self.assertIn("DEFGHIJ", "".join(righe[:uscito]), righe)


def main():
    global PROGRAMMA
    parser = argparse.ArgumentParser()
    parser.add_argument("--programma", required=True)
    opzioni, resto = parser.parse_known_args()
    PROGRAMMA = os.path.abspath(opzioni.programma)
    unittest.main(argv=[sys.argv[0]] + resto, verbosity=2)


if __name__ == "__main__":
    main()
