#!/usr/bin/env python3
"""End-to-end stories: the real program driven through pipes, byte for byte.

Every story pipes keys and lines into the program, then compares what it printed, its exit
status and the files it left with what a user must see. Stories are written once with "\\n"
line ends; with --windows the program is the Windows build run under Wine, in a Wine prefix
of the driver's own that is removed at the end. There the typed lines and the files a story
writes end in CR LF, and the expected screen and file bytes are translated to CR LF, as the
Windows text mode reads and writes them; every line end the program prints must be CR LF.
The .csv and .xml extensions are associated in that prefix with a recorder, so that the
exports opened with ShellExecuteW are recorded as the POSIX opener's are.

    storie.py --programma build/rubrica [unittest options]
    storie.py --programma build-mingw/rubrica.exe --windows
"""

import argparse
import csv
import io
import fcntl
import functools
import json
import ntpath
import os
import pwd
import re
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import uuid

from vino import prefisso_wine

PROGRAMMA = None
WINDOWS = False

TITOLO = "\n\t\t\tGestione contatti\n"
RIGHE_MENU = ("\n\tn - apri / crea File\n\ta - aggiungi contatto\n\tc - cerca contatto"
              "\n\tm - modifica contatto\n\td - elimina contatto\n\tv - visualizza elenco"
              "\n\ts - salva dati su file\n\tx - esporta XML\n\tw - esporta CSV\n\te - esci\n")
NESSUN_FILE = "\n\n\t\aNessun file aperto!!"
ERRORE_SCRITTURA = "\n\t\aErrore durante la scrittura dei dati su file!!!"
DOMANDA_USCITA = "\n\n\t\aGli ultimi dati non sono stati salvati.Vuoi salvarli (s / n)?"
NON_SALVATO = "\n\t\aIl file su cui si stava lavorando verra' chiuso.\n\tSalvare le ultime modifiche (s / n)?"
RICHIESTA_NOME = "\n\n\t\tNome del file da aprire o da creare : "
RICHIESTA_CERCA = "\n\n\tNome , cognome , telefono , o email del contatto da cercare :\n\t"
RICHIESTA_MODIFICA = "\n\n\tNome , cognome , telefono o email del contatto da modificare :\n\t"
RICHIESTA_ELIMINA = "\n\n\tNome , cognome , telefono o email del contatto da eliminare :\n\t"
DOMANDA_MODIFICA = "\n\tModificare questo contatto (s / n) ? "
DOMANDA_ELIMINA = "\n\tEliminare questo contatto (s / n) ? "
PROMPT_NUOVO = "\n\tNome : \tCognome : \tTelefono : \tE-Mail : "
ERRORE_CREAZIONE = "\n\n\t\aErrore durante la creazione del file!!"
NON_SALVATO_ALTRO = "\n\n\tFile non salvato !!"


def cambiato(nome):
    """The question before a save when another program changed the book."""
    return ("\n\n\t\aIl file '%s' e' stato modificato da un altro programma."
            "\n\tUnire le sue modifiche alle tue (u), sovrascriverlo perdendo le sue (s) o "
            "non salvare (n)?" % nome)


def uniti(aggiunti, eliminati):
    """What a merge with another program's changes says, before the save's own lines."""
    return ("\n\n\tUnite le modifiche dell'altro programma: %d contatti aggiunti, %d eliminati."
            % (aggiunti, eliminati))


def copia_recente(nome):
    return "\n\n\t\aAttenzione: la copia di emergenza '%s' e' piu' recente di questo file." % nome


DOMANDA_COPIA = "\n\tCaricare i contatti della copia al posto di quelli del file (s / n)?"


def dalla_copia(conto):
    return "\n\n\tCaricati %d contatti dalla copia di emergenza." % conto


def menu(conto):
    return (TITOLO + "\n\tcontatti presenti nell'elenco : %d\n\n\t\tMenu'\n\n" % conto
            + RIGHE_MENU + "\n\tscelta : ")


def scheda(nome, cognome, telefono, email):
    return "\n\tCognome : %s\n\tNome : %s\n\tTelefono : %s\n\tE-Mail : %s" % (
        cognome, nome, telefono, email)


def caricati(conto, nome):
    return "\n\n\tCaricati %d contatti dal file %s !" % (conto, nome)


def salvati(conto, nome):
    return "\n\n\tSalvati %d contatti nel file '%s' !!" % (conto, nome)


def apri(nome):
    """Keys that open an existing file and answer the pause after loading it."""
    return "n" + nome + "\n."


def nuovo(nome, cognome, telefono, email):
    """Keys of the 'a' command with its four fields."""
    return "a" + nome + "\n" + cognome + "\n" + telefono + "\n" + email + "\n"


def riga(*campi):
    return ";".join(campi) + "\n"


def testo(b):
    return b.decode("latin-1")


def come_windows(s):
    """What the Windows text mode makes of a text written with line feeds."""
    return s.replace("\n", "\r\n") if WINDOWS else s


def da_console(s):
    """The bytes a user types at the console for the text `s`, as a story carries them: UTF-8
    on a POSIX terminal; under Wine, whose program has no console on pipes, the ANSI code
    page, Windows-1252 for the C and Western European locales."""
    return s.encode("cp1252" if WINDOWS else "utf-8").decode("latin-1")


def solo_windows(motivo):
    """Runs the story on the Windows build only, saying why."""
    def decoratore(storia):
        @functools.wraps(storia)
        def avvolta(self, *argomenti):
            if not WINDOWS:
                self.skipTest("Windows only: " + motivo)
            return storia(self, *argomenti)
        return avvolta
    return decoratore


def solo_posix(motivo):
    """Skips the story on the Windows build, saying why (decided when the story runs)."""
    def decoratore(storia):
        @functools.wraps(storia)
        def avvolta(self, *argomenti):
            if WINDOWS:
                self.skipTest("POSIX only: " + motivo)
            return storia(self, *argomenti)
        return avvolta
    return decoratore


class Storia(unittest.TestCase):
    """A fresh folder per story, the program run there with its keys piped in."""

    def setUp(self):
        self.cartella = tempfile.mkdtemp(prefix="rubrica-storia-")
        os.chmod(self.cartella, 0o777)
        self.addCleanup(self._pulisci)
        self.bin = os.path.join(self.cartella, ".bin")
        os.mkdir(self.bin)
        os.chmod(self.bin, 0o755)
        self.registro = os.path.join(self.bin, "aperti")
        # A fake desktop opener, first on PATH: it records each argument it gets.
        for nome in ("xdg-open", "open"):
            opener = os.path.join(self.bin, nome)
            with open(opener, "w") as f:
                f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a" >> "$REGISTRO"; done\n'
                        'echo rumore-dell-apritore; echo errore-dell-apritore >&2\n')
            os.chmod(opener, 0o755)

    def _pulisci(self):
        for radice, cartelle, _ in os.walk(self.cartella):
            for c in cartelle:
                os.chmod(os.path.join(radice, c), 0o755)
        shutil.rmtree(self.cartella, ignore_errors=True)

    def percorso(self, nome):
        return os.path.join(self.cartella, nome)

    def scrivi(self, nome, contenuto, modo=None):
        """Writes a file for the program to find: a text with the platform's line ends (a CR
        already before a line feed stays alone), bytes as they are."""
        if isinstance(contenuto, str) and WINDOWS:
            contenuto = re.sub("(?<!\r)\n", "\r\n", contenuto)
        with open(self.percorso(nome), "wb") as f:
            f.write(contenuto.encode("latin-1") if isinstance(contenuto, str) else contenuto)
        if modo is not None:
            os.chmod(self.percorso(nome), modo)

    def leggi(self, nome):
        with open(self.percorso(nome), "rb") as f:
            return testo(f.read())

    def comando(self, argomenti=()):
        if WINDOWS:
            return ["wine", PROGRAMMA] + list(argomenti)
        return [PROGRAMMA] + list(argomenti)

    def ambiente(self):
        env = dict(os.environ)
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "")
        env["REGISTRO"] = self.registro
        if not WINDOWS:
            # The places an emergency copy falls back to: in the story's folder, and missing
            # unless a story makes them, so that no copy ever lands outside it.
            env["HOME"] = self.percorso(".casa")
            env["TMPDIR"] = self.percorso(".temp")
        return env

    def digitati(self, tasti):
        """The bytes of `tasti` on the program's standard input: Enter is CR LF on Windows."""
        return come_windows(tasti).encode("latin-1")

    def senza_cr(self, flusso):
        """A Windows output as the stories write it: every line end must be CR LF."""
        if not WINDOWS:
            return flusso
        self.assertNotRegex(flusso, "(?<!\r)\n", "a line end without its CR")
        return flusso.replace("\r\n", "\n")

    def esegui(self, tasti, prima=None, argomenti=()):
        """Runs the program with `tasti` as its whole standard input and `argomenti` on its
        command line; returns (out, err, rc) with "\\n" line ends on every platform."""
        out, err, rc = self.esegui_grezzo(tasti, prima, argomenti)
        return self.senza_cr(out), self.senza_cr(err), rc

    def esegui_grezzo(self, tasti, prima=None, argomenti=()):
        """As esegui, with the output bytes as the program wrote them."""
        env = self.ambiente()
        if prima and os.path.basename(prima[0]) == "strace":
            # A sanitized build's leak check cannot run under a tracer: it would report its
            # own failure on standard error. Every other check stays on.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        risultato = subprocess.run((prima or []) + self.comando(argomenti),
                                   input=self.digitati(tasti),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   cwd=self.cartella, env=env, timeout=120)
        return testo(risultato.stdout), testo(risultato.stderr), risultato.returncode

    def sessione(self, tasti, schermo, stato=0, errori="", prima=None, argomenti=()):
        """Runs a session and checks its screen, standard error and exit status exactly."""
        out, err, rc = self.esegui_grezzo(tasti, prima, argomenti)
        self.assertEqual(out, come_windows(schermo))
        self.assertEqual(err, come_windows(errori))
        self.assertEqual(rc, stato)
        return out

    def assertFile(self, nome, contenuto):
        self.assertEqual(self.leggi(nome), come_windows(contenuto))

    def aperti(self, attesi):
        """Waits for the fake opener to have recorded `attesi` arguments; returns them, as
        names of the file system."""
        fine = time.monotonic() + 10
        righe = []
        while time.monotonic() < fine:
            if os.path.exists(self.registro):
                with open(self.registro, "rb") as f:
                    righe = os.fsdecode(f.read()).splitlines()
                if len(righe) >= attesi:
                    break
            time.sleep(0.05)
        if WINDOWS:
            # The association gets the full Windows path (Z: is the root of the Unix tree).
            cartella = os.path.realpath(self.cartella)
            righe = [os.path.relpath(r[2:].replace("\\", "/"), cartella)
                     if r.startswith("Z:\\") else r for r in righe]
        return righe

    def come_aperto(self, nome):
        """`nome` as aperti() gives it back: on Windows without the "./" that POSIX puts
        before a name starting with "-", which ShellExecuteW does not need."""
        return os.path.normpath(nome) if WINDOWS else nome

    def avvia(self, tasti):
        """Starts the program with `tasti` typed and its input left open."""
        processo = subprocess.Popen(self.comando(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, cwd=self.cartella, env=self.ambiente())
        self.addCleanup(lambda: processo.poll() is None and processo.kill())
        processo.stdin.write(self.digitati(tasti))
        processo.stdin.flush()
        return processo

    def leggi_fino(self, processo, atteso):
        """Reads the program's screen until it ends with `atteso`; returns it, "\\n" line ends."""
        letto = b""
        fine = time.monotonic() + 60
        while not testo(letto).replace("\r\n", "\n").endswith(atteso):
            pronti, _, _ = select.select([processo.stdout], [], [], max(0, fine - time.monotonic()))
            pezzo = os.read(processo.stdout.fileno(), 65536) if pronti else b""
            if not pezzo:
                self.fail("the screen stopped at: %r" % testo(letto[-300:]))
            letto += pezzo
        return self.senza_cr(testo(letto))

    def file_nascosti(self):
        return sorted(n for n in os.listdir(self.cartella) if n.startswith(".") and n != ".bin")


class Spina(Storia):
    def test_a_with_no_file_says_so_pauses_and_e_leaves_with_status_0(self):
        self.sessione("a.e", menu(0) + "\n\n\t\aPrima di aggiungere contatti devi creare un nuovo "
                      "file\n\to aprire un file creato in precedenza!!" + menu(0))

    def test_every_command_needing_a_file_says_so(self):
        messaggi = {"c": NESSUN_FILE, "m": NESSUN_FILE, "d": NESSUN_FILE, "v": NESSUN_FILE,
                    "x": NESSUN_FILE, "w": NESSUN_FILE,
                    "s": "\n\n\t\aDevi prima aprire o creare un file !!"}
        tasti = "".join(t + "." for t in messaggi) + "e"
        self.sessione(tasti, menu(0) + "".join(m + menu(0) for m in messaggi.values()))

    def test_other_keys_and_upper_case_only_redraw(self):
        self.sessione("AEN?\x1be", menu(0) * 6)

    def test_end_of_input_ends_with_status_1_and_writes_nothing(self):
        self.sessione("z", menu(0) * 2, stato=1)
        self.assertEqual(os.listdir(self.cartella), [".bin"])


class FileRubrica(Storia):
    def test_typical_run_create_add_save_reopen(self):
        schermo = (menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                   + "\n\n\tCreare il file 'rubrica.txt' file (s / n) ?"
                   + "\n\n\tFile creato rubrica.txt\n" + menu(0)
                   + TITOLO + "\n\n\tNuovo contatto :\n\n" + PROMPT_NUOVO + menu(1)
                   + TITOLO + "\n\n\tNuovo contatto :\n\n" + PROMPT_NUOVO + menu(2)
                   + salvati(2, "rubrica.txt") + menu(2))
        self.sessione("nrubrica.txt\nxs." + nuovo("Mario", "Rossi", "06 555", "mario@rossi.it")
                      + nuovo("Luca", "Bianchi", "02 111", "luca@bianchi.it") + "s.e", schermo)
        self.assertFile("rubrica.txt", riga("Luca", "Bianchi", "02 111", "luca@bianchi.it")
                        + riga("Mario", "Rossi", "06 555", "mario@rossi.it"))
        # Reopening lists each contact as it is read, then the count; 'e' leaves at once.
        self.sessione(apri("rubrica.txt") + "e",
                      menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                      + scheda("Luca", "Bianchi", "02 111", "luca@bianchi.it")
                      + scheda("Mario", "Rossi", "06 555", "mario@rossi.it")
                      + caricati(2, "rubrica.txt") + menu(2))

    def test_equal_keys_swap_on_each_save_and_reload(self):
        self.scrivi("r", riga("Mario", "Rossi", "1", "a") + riga("Mario", "Rossi", "2", "b"))
        self.esegui(apri("r") + "s.e")
        self.assertFile("r", riga("Mario", "Rossi", "2", "b") + riga("Mario", "Rossi", "1", "a"))

    def test_incompatible_file_leaves_no_file_open(self):
        self.scrivi("r", riga("Luca", "Bianchi", "1", "l") + "\n" + riga("a", "b", "c", "d"))
        schermo = (menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + scheda("Luca", "Bianchi", "1", "l")
                   + menu(0) + "\n\n\t\aDevi prima aprire o creare un file !!" + menu(0))
        self.sessione(apri("r") + "s.e", schermo, errori="\n\t\afile non compatibile!!")

    def test_missing_file_answered_n_opens_nothing(self):
        self.sessione("nmanca\nn.v.e",
                      menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                      + "\n\n\tCreare il file 'manca' file (s / n) ?"
                      + "\n\t\aNessun file aperto o creato!!" + menu(0) + NESSUN_FILE + menu(0))
        self.assertFalse(os.path.exists(self.percorso("manca")))

    def test_creation_that_fails_opens_nothing(self):
        for nome in ("", "cartella/inesistente/r"):
            self.sessione("n" + nome + "\ns.v.e",
                          menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                          + "\n\n\tCreare il file '%s' file (s / n) ?" % nome
                          + "\n\n\t\aErrore durante la creazione del file!!" + menu(0)
                          + NESSUN_FILE + menu(0))

    def test_a_folder_is_no_address_book_and_is_not_created(self):
        os.mkdir(self.percorso("cartella"))
        self.sessione("ncartella\ns.e",
                      menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                      + "\n\n\tCreare il file 'cartella' file (s / n) ?"
                      + "\n\n\t\aErrore durante la creazione del file!!" + menu(0))

    def test_empty_file_opens_with_count_0(self):
        self.scrivi("vuota", "")
        self.sessione(apri("vuota") + "v.e",
                      menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + caricati(0, "vuota") + menu(0)
                      + TITOLO + "\n\n\ttotale contatti : 0" + menu(0))

    def test_closing_with_unsaved_changes_asks_first(self):
        self.scrivi("vecchia", riga("a", "b", "c", "d"))
        self.scrivi("altra", "")
        aggiunta = nuovo("Anna", "Verdi", "3", "av")
        inizio = (menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + scheda("a", "b", "c", "d")
                  + caricati(1, "vecchia") + menu(1) + TITOLO + "\n\n\tNuovo contatto :\n\n"
                  + PROMPT_NUOVO + menu(2) + TITOLO + NON_SALVATO)
        fine = TITOLO + RICHIESTA_NOME + caricati(0, "altra") + menu(0)
        # 'n' drops the changes: the file keeps its old contents.
        self.sessione(apri("vecchia") + aggiunta + "nnaltra\n.e", inizio + fine)
        self.assertFile("vecchia", riga("a", "b", "c", "d"))
        # 's' saves them first.
        self.sessione(apri("vecchia") + aggiunta + "ns.altra\n.e",
                      inizio + salvati(2, "vecchia") + fine)
        self.assertFile("vecchia", riga("Anna", "Verdi", "3", "av") + riga("a", "b", "c", "d"))

    def test_open_without_changes_asks_nothing(self):
        self.scrivi("a", "")
        self.sessione(apri("a") + apri("a") + "e",
                      (menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + caricati(0, "a")) * 2 + menu(0))

    def test_crlf_file_and_last_line_without_line_end(self):
        self.scrivi("win", "a;b;c;d\r\nx;y;z;w")
        self.sessione(apri("win") + "e",
                      menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + scheda("a", "b", "c", "d")
                      + scheda("x", "y", "z", "w") + caricati(2, "win") + menu(2))

    def test_end_of_input_with_unsaved_changes_writes_an_emergency_copy(self):
        self.scrivi("r", riga("a", "b", "c", "d"))
        self.scrivi("r.save", "gia' qui\n")
        un_ora_fa = time.time() - 3600  # older than the book: nothing is offered
        os.utime(self.percorso("r.save"), (un_ora_fa, un_ora_fa))
        out, err, rc = self.esegui(apri("r") + nuovo("N", "C", "T", "E") + "d")
        self.assertEqual(rc, 1)
        self.assertFile("r", riga("a", "b", "c", "d"))
        self.assertFile("r.save", "gia' qui\n")
        self.assertFile("r.save.1", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))
        self.assertIn("r.save.1", err)

    @solo_posix("signals")
    def test_sigterm_and_sigquit_while_waiting_write_an_emergency_copy(self):
        for segnale in (signal.SIGTERM, signal.SIGQUIT):
            self.scrivi("r", riga("a", "b", "c", "d"))
            processo = self.avvia(apri("r") + nuovo("N", "C", "T", "E"))
            time.sleep(1)  # the program is now waiting for the next menu key
            os.kill(processo.pid, segnale)
            out, err = processo.communicate(timeout=10)
            self.assertEqual(processo.returncode, 128 + segnale, testo(out[-300:] + err))
            self.assertFile("r", riga("a", "b", "c", "d"))
            self.assertFile("r.save", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))
            os.remove(self.percorso("r.save"))

    @solo_posix("signals")
    def test_a_signal_ends_a_session_waiting_for_the_rest_of_a_line(self):
        # Standard input holds half a line and stays open: the line read must give way.
        for segnale in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(segnale=segnale):
                self.scrivi("r", riga("a", "b", "c", "d"))
                processo = self.avvia(apri("r") + nuovo("N", "C", "T", "E") + "aMario\nRos")
                self.leggi_fino(processo, "\tCognome : ")
                time.sleep(0.3)
                os.kill(processo.pid, segnale)
                try:
                    stato = processo.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.fail("the signal was not acted on")
                processo.communicate()
                self.assertEqual(stato, 128 + segnale)
                self.assertFile("r.save", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))
                os.remove(self.percorso("r.save"))

    @solo_posix("SIGPIPE")
    def test_standard_output_gone_ends_the_session_with_the_copy_and_status_141(self):
        # As `... | rubrica | head -c 50`: the reader goes away after the add.
        self.scrivi("r", riga("a", "b", "c", "d"))
        processo = self.avvia(apri("r") + nuovo("N", "C", "T", "E"))
        self.leggi_fino(processo, menu(2))
        processo.stdout.close()
        processo.stdin.write(b"v")
        processo.stdin.close()  # the end of input would give status 1, not 141
        err = processo.stderr.read()
        processo.stderr.close()
        self.assertEqual(processo.wait(timeout=10), 128 + signal.SIGPIPE)
        self.assertEqual(testo(err),
                         "\n\tLe modifiche non salvate sono state scritte nel file 'r.save'\n")
        self.assertFile("r.save", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))

    @solo_posix("signals")
    def test_a_signal_ends_a_session_blocked_writing_to_a_reader_that_takes_nothing(self):
        # Loading a book and listing it each fill the pipe, which nobody reads any more.
        grande = "".join(riga("Nome%05d" % i, "Cognome%05d" % i, "06 %05d" % i,
                              "n%05d@example.it" % i) for i in range(5000))
        for comando, segnale in (("load", signal.SIGINT), ("list", signal.SIGTERM)):
            self.scrivi("r", grande)
            processo = self.avvia(apri("r"))
            if comando == "list":
                self.leggi_fino(processo, menu(5000))
                processo.stdin.write((nuovo("N", "C", "T", "E") + "v").encode())
                processo.stdin.flush()
            # Until the pipe is full and stays so: the program is then blocked writing.
            fine = time.monotonic() + 60
            pieni = []
            while len(pieni) < 5 or pieni[-1] != pieni[-5] or pieni[-1] < 4096:
                self.assertLess(time.monotonic(), fine, comando)
                time.sleep(0.05)
                pieni.append(struct.unpack("i", fcntl.ioctl(processo.stdout.fileno(),
                                                            termios.FIONREAD, b"\0" * 4))[0])
            os.kill(processo.pid, segnale)
            try:
                stato = processo.wait(timeout=10)  # standard output still unread
            except subprocess.TimeoutExpired:
                processo.kill()
                processo.communicate()
                self.fail("%s: the signal was not acted on" % comando)
            processo.communicate()
            self.assertEqual(stato, 128 + segnale, comando)
            if comando == "list":
                self.assertFile("r.save", riga("N", "C", "T", "E") + grande)
                os.remove(self.percorso("r.save"))
            else:
                self.assertFalse(os.path.exists(self.percorso("r.save")))

    @solo_posix("ulimit")
    def test_memory_running_out_while_adding_ends_like_the_end_of_input(self):
        # A long field typed into an add, under address-space limits just below the one at
        # which that add first succeeds: there the line was read, but the field's copies
        # find no memory. Its length just fills the line's buffer, which leaves the widest
        # such range of limits.
        self.scrivi("r", riga("a", "b", "c", "d"))
        tasti = apri("r") + nuovo("N", "C", "T", "E") + nuovo("x" * (15 * 2**20 - 1000),
                                                             "C", "T", "E")
        dopo = PROMPT_NUOVO + menu(3)

        def esegui(kib):
            for vecchia in os.listdir(self.cartella):
                if vecchia.startswith("r.save"):
                    os.remove(self.percorso(vecchia))
            risultato = subprocess.run(["sh", "-c", 'ulimit -v %d && exec "$0"' % kib,
                                        PROGRAMMA], input=tasti.encode(), capture_output=True,
                                       cwd=self.cartella, env=self.ambiente(), timeout=120)
            return testo(risultato.stdout), testo(risultato.stderr), risultato.returncode

        basso, alto = 1 << 10, 1 << 20  # KiB: the add fails at `basso`, succeeds at `alto`
        if not esegui(alto)[0].endswith(dopo):
            self.skipTest("this build does not run under a limit of 1 GiB (sanitizers)")
        while alto - basso > 256:
            mezzo = (basso + alto) // 2
            if esegui(mezzo)[0].endswith(dopo):
                alto = mezzo
            else:
                basso = mezzo
        for kib in range(alto - 512, alto - 6 * 1024, -1024):
            out, err, rc = esegui(kib)
            self.assertEqual(rc, 1, "%d KiB: %s" % (kib, err[-200:]))
            self.assertFalse(out.endswith(dopo), kib)
            self.assertFile("r.save", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))

    def cambi_confermati(self):
        """The keys of a modify and of a delete of Mario Rossi, each up to the pause after its
        confirmation, with the emergency copy each must leave."""
        luigi = ("Luigi", "Verdi", "02 111", "luigi@example.it")
        return (("m", "mRossi\ns" + "\n".join(luigi) + "\n", "\n\tContatto modificato !!",
                 riga(*luigi)),
                ("d", "dRossi\ns", "\n\tContatto eliminato !!", ""))

    def test_end_of_input_at_the_pause_after_a_change_keeps_the_change(self):
        for comando, tasti, conferma, copia in self.cambi_confermati():
            self.scrivi("r", riga("Mario", "Rossi", "06 555", "mario@example.it"))
            out, err, rc = self.esegui(apri("r") + tasti)
            self.assertTrue(out.endswith(conferma), comando)
            self.assertEqual(rc, 1, comando)
            self.assertEqual(err, "\n\tLe modifiche non salvate sono state scritte nel file "
                             "'r.save'\n", comando)
            self.assertFile("r.save", copia)
            self.assertFile("r", riga("Mario", "Rossi", "06 555", "mario@example.it"))
            os.remove(self.percorso("r.save"))

    @solo_posix("signals")
    def test_a_signal_at_the_pause_after_a_change_keeps_the_change(self):
        for (comando, tasti, conferma, copia), segnale in zip(
                self.cambi_confermati(), (signal.SIGTERM, signal.SIGHUP)):
            self.scrivi("r", riga("Mario", "Rossi", "06 555", "mario@example.it"))
            processo = self.avvia(apri("r") + tasti)
            self.leggi_fino(processo, conferma)
            os.kill(processo.pid, segnale)
            _, err = processo.communicate(timeout=10)
            self.assertEqual(processo.returncode, 128 + segnale, comando + testo(err))
            self.assertFile("r.save", copia)
            os.remove(self.percorso("r.save"))

    def su_disco_pieno(self, vecchio, tasti):
        """Runs the program in a folder on a 64 KiB tmpfs filled to the brim, in a mount
        namespace of its own, with the book "r" holding `vecchio`. Returns the screen (with
        standard error), the exit status, the book afterwards and the folder's names."""
        disco = self.percorso("disco")
        os.mkdir(disco)
        copione = (
            'mount -t tmpfs -o size=64k tmpfs "$1" || exit 99\n'
            'printf "%s" "$2" > "$1/r"\n'
            'dd if=/dev/zero of="$1/pieno" bs=1k count=100 2>/dev/null\n'
            'cd "$1"; PATH="$8:$PATH" "$3" < "$4" > "$5" 2>&1; rc=$?\n'
            'cat r > "$6"; ls -a > "$7"; exit $rc\n')
        self.scrivi("tasti", tasti)
        prova = subprocess.run(["unshare", "-m", "sh", "-c", copione, "sh", disco, vecchio,
                                PROGRAMMA, self.percorso("tasti"), self.percorso("schermo"),
                                self.percorso("dopo"), self.percorso("elenco"), self.bin],
                               env=self.ambiente())
        if prova.returncode == 99:
            self.skipTest("cannot mount a small tmpfs here: full disk NOT tested")
        return (self.leggi("schermo"), prova.returncode, self.leggi("dopo"),
                sorted(self.leggi("elenco").split()))

    @solo_posix("mount namespaces")
    def test_save_to_a_full_disk_keeps_the_old_file_and_the_changes(self):
        vecchio = riga("a", "b", "c", "d")
        lungo = "x" * 2000
        tasti = apri("r") + "".join(nuovo("N%d" % i, lungo, "t", "e") for i in range(40)) + "s.nse"
        schermo, stato, dopo, nomi = self.su_disco_pieno(vecchio, tasti)
        self.assertEqual(stato, 1)
        self.assertEqual(schermo.count(ERRORE_SCRITTURA), 2)   # 's', then the save on 'n'
        self.assertNotIn("Salvati", schermo)
        self.assertEqual(dopo, vecchio)
        self.assertEqual(nomi, [".", "..", "pieno", "r"])
        # The failed save kept the changes: 'n' stayed in the book and the end of input
        # tried the emergency copy, which the full disk refused too.
        self.assertIn("Impossibile scrivere le modifiche non salvate", schermo)

    @solo_posix("mount namespaces")
    def test_exports_to_a_full_disk_are_reported_and_leave_nothing(self):
        vecchio = "".join(riga("N%d" % i, "x" * 3000, "t", "e") for i in range(4))
        schermo, stato, dopo, nomi = self.su_disco_pieno(vecchio, apri("r") + "w.x.e")
        self.assertEqual(stato, 0)
        self.assertIn(menu(4) + "\n\terrore durante la creazione del file CSV" + menu(4)
                      + "\n\terrore durante la creazione del file XML" + menu(4), schermo)
        self.assertEqual(dopo, vecchio)
        self.assertEqual(nomi, [".", "..", "pieno", "r"])
        self.assertEqual(self.aperti(0), [])

    @solo_posix("strace")
    def test_a_read_error_fails_the_load_like_a_file_that_cannot_be_opened(self):
        if shutil.which("strace") is None:
            self.skipTest("strace missing: read errors NOT tested")
        self.scrivi("r", riga("a", "b", "c", "d"))
        # Every read of the book fails with EIO; standard input is not touched.
        self.sessione(apri("r") + ".s.e",
                      menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                      + "\n\n\tErrore durante l'apertura del file!!" + menu(0)
                      + "\n\n\t\aDevi prima aprire o creare un file !!" + menu(0),
                      prima=["strace", "-o", "/dev/null", "-P", self.percorso("r"),
                             "-e", "trace=read", "-e", "inject=read:error=EIO"])


class Proprietario(Storia):
    """Stories that need permission bits to stop someone: run as an unprivileged user."""

    def setUp(self):
        super().setUp()
        if WINDOWS:
            self.skipTest("POSIX only: permissions")
        if os.geteuid() != 0:
            self.skipTest("needs root to switch to an unprivileged user: NOT tested")
        self.copia = os.path.join(self.bin, "rubrica")
        shutil.copy(PROGRAMMA, self.copia)
        os.chmod(self.copia, 0o755)
        self.come_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]

    def comando(self, argomenti=()):
        return [self.copia] + list(argomenti)

    def test_unreadable_existing_file_is_not_truncated_by_creation(self):
        self.scrivi("segreta", riga("dati", "preziosi", "1", "x"), modo=0o000)
        self.sessione("nsegreta\ns.e",
                      menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                      + "\n\n\tCreare il file 'segreta' file (s / n) ?"
                      + "\n\n\t\aErrore durante la creazione del file!!" + menu(0),
                      prima=self.come_nobody)
        self.assertEqual(self.leggi("segreta"), riga("dati", "preziosi", "1", "x"))

    def test_a_save_by_a_member_of_the_group_keeps_the_group_and_the_access_list(self):
        gruppo = 100  # "users" on Debian; any group the saver is a member of and does not own
        self.scrivi("r", riga("a", "b", "c", "d"), modo=0o664)
        os.chown(self.percorso("r"), 0, gruppo)
        # An access list giving the user daemon (uid 1) read and write: the version, then
        # owner, named user, group, mask and others, each (tag, permissions, id).
        voci = [(0x01, 6, 0xFFFFFFFF), (0x02, 6, 1), (0x04, 6, 0xFFFFFFFF), (0x10, 6, 0xFFFFFFFF),
                (0x20, 4, 0xFFFFFFFF)]
        acl = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *v) for v in voci)
        try:
            os.setxattr(self.percorso("r"), "system.posix_acl_access", acl)
        except OSError:
            self.skipTest("no access control lists on this file system: NOT tested")
        acl = os.getxattr(self.percorso("r"), "system.posix_acl_access")
        comando = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--groups=%d" % gruppo]
        _, _, rc = self.esegui(apri("r") + nuovo("N", "C", "T", "E") + "s.e", prima=comando)
        self.assertEqual(rc, 0)
        self.assertEqual(self.leggi("r"), riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))
        info = os.stat(self.percorso("r"))
        self.assertEqual((info.st_uid, info.st_gid), (pwd.getpwnam("nobody").pw_uid, gruppo))
        self.assertEqual(os.getxattr(self.percorso("r"), "system.posix_acl_access"), acl)

    def test_save_in_a_read_only_folder_fails_and_the_copy_falls_back_to_the_home_folder(self):
        os.mkdir(self.percorso("sola"))
        self.scrivi("sola/r", riga("a", "b", "c", "d"), modo=0o666)
        os.chmod(self.percorso("sola"), 0o555)
        schermo = (menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + scheda("a", "b", "c", "d")
                   + caricati(1, "sola/r") + menu(1) + TITOLO + "\n\n\tNuovo contatto :\n\n"
                   + PROMPT_NUOVO + menu(2) + ERRORE_SCRITTURA + menu(2)
                   + TITOLO + DOMANDA_USCITA + ERRORE_SCRITTURA)
        casa = self.percorso(".casa")
        # (home folder writable, the copy's place or None, the exit status): with no place
        # for the copy the user must not be told by the status that all went well.
        for casa_scrivibile, copia, stato in ((False, None, 1), (True, casa + "/r.save", 0)):
            if casa_scrivibile:
                os.mkdir(casa)
                os.chmod(casa, 0o777)
            out, err, rc = self.esegui(apri("sola/r") + nuovo("N", "C", "T", "E") + "s.es.",
                                       prima=self.come_nobody)
            self.assertEqual(out, schermo)
            self.assertEqual(rc, stato)
            self.assertEqual(self.leggi("sola/r"), riga("a", "b", "c", "d"))
            self.assertEqual(os.listdir(self.percorso("sola")), ["r"])
            if copia is None:
                self.assertEqual(err, "\n\t\aImpossibile scrivere le modifiche non salvate nel "
                                 "file 'sola/r.save'!!\n")
            else:
                self.assertEqual(err, "\n\tLe modifiche non salvate sono state scritte nel file "
                                 "'%s'\n" % copia)
                self.assertFile(".casa/r.save", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))

    def test_a_book_the_user_may_not_write_is_not_replaced_by_a_save_nor_an_import(self):
        nobody = pwd.getpwnam("nobody").pw_uid
        with open(self.percorso("a.vcf"), "wb") as f:
            f.write(b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Zeta;Ugo;;;\r\nEND:VCARD\r\n")
        # (owner, mode, can write); the folder lets anybody make and rename files in it.
        for proprietario, modo, scrivibile in ((0, 0o644, False), (nobody, 0o444, False),
                                               (nobody, 0o644, True)):
            with self.subTest(proprietario=proprietario, modo=oct(modo)):
                self.scrivi("r", riga("a", "b", "c", "d"), modo=modo)
                os.chown(self.percorso("r"), proprietario, -1)
                self.sessione(apri("r") + nuovo("N", "C", "T", "E") + "s.en",
                              SolaLettura.schermo(self, scrivibile), prima=self.come_nobody)
                libro = (riga("N", "C", "T", "E") if scrivibile else "") + riga("a", "b", "c", "d")
                self.assertFile("r", libro)
                _, err, rc = self.esegui("", prima=self.come_nobody,
                                         argomenti=["--importa", "a.vcf", "r"])
                self.assertEqual(rc, 0 if scrivibile else 1, err)
                if not scrivibile:
                    self.assertEqual(err, "rubrica: 'r': Errore durante la scrittura dei dati su file!!!\n")
                    self.assertFile("r", libro)
                self.assertEqual(self.file_nascosti(), [])


class NullaPerso(Storia):
    """Nothing lost, nothing hung: the book's file, its emergency copy, what is no book."""

    def test_input_ending_at_the_pause_after_a_save_leaves_nothing_unsaved(self):
        self.scrivi("book.txt", riga("Mario", "Rossi", "06 555", "mario@example.it"))
        out, err, rc = self.esegui(apri("book.txt") + nuovo("X", "Y", "1", "m@x") + "s")
        self.assertEqual(rc, 1)
        self.assertTrue(out.endswith(salvati(2, "book.txt")))
        self.assertEqual(err, "")
        self.assertFalse(os.path.exists(self.percorso("book.txt.save")))
        self.assertFile("book.txt", riga("Mario", "Rossi", "06 555", "mario@example.it")
                        + riga("X", "Y", "1", "m@x"))

    def test_names_that_cannot_be_books_are_not_created(self):
        # A zero byte would cut the name short on its way to the system; on Windows the
        # reserved device names, in any case, with any extension, in any folder.
        nomi = ["a\x00b"]
        if WINDOWS:
            os.mkdir(self.percorso("sub"))
            nomi += ["nul", "NUL", "aux.txt", "sub/Con", "com1.log", "LPT9", "Prn.x.y", "nul .txt",
                     "NUL:", "nul.txt:", "sub/com1::"]
        for nome in nomi:
            self.sessione("n" + nome + "\ns.e",
                          menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                          + "\n\n\tCreare il file '%s' file (s / n) ?" % nome
                          + ERRORE_CREAZIONE + menu(0))
        self.assertEqual(sorted(os.listdir(self.cartella)), [".bin"] + (["sub"] if WINDOWS else []))

    @solo_posix("FIFOs, sockets and devices")
    def test_what_is_not_a_regular_file_is_no_book_and_is_never_waited_on(self):
        os.mkfifo(self.percorso("fifo"))
        presa = socket.socket(socket.AF_UNIX)
        self.addCleanup(presa.close)
        presa.bind(self.percorso("presa"))
        for nome in ("fifo", "presa", "/dev/zero", "/dev/null"):
            self.sessione("n" + nome + "\ns.e",
                          menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                          + "\n\n\tCreare il file '%s' file (s / n) ?" % nome
                          + ERRORE_CREAZIONE + menu(0))

    def test_opening_or_creating_a_book_with_a_newer_emergency_copy_says_so(self):
        self.scrivi("r", riga("a", "b", "c", "d"))
        self.scrivi("r.save", riga("a", "b", "c", "d") + riga("e", "f", "g", "h"))
        self.scrivi("r.save.1", "")
        un_ora_fa = time.time() - 3600
        os.utime(self.percorso("r"), (un_ora_fa, un_ora_fa))
        os.utime(self.percorso("r.save.1"), (un_ora_fa - 60, un_ora_fa - 60))
        apertura = (menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + scheda("a", "b", "c", "d")
                    + caricati(1, "r") + copia_recente("r.save") + DOMANDA_COPIA)
        # 'n' (other keys ignored) keeps the book's contacts and changes nothing.
        self.sessione("nr\nxn.e", apertura + menu(1))
        # 's' loads the copy, unlisted, as unsaved changes: the exit question, then the save
        # writes them to the book; the copy stays.
        self.sessione("nr\ns.ess.", apertura + dalla_copia(2) + menu(2) + TITOLO
                      + DOMANDA_USCITA + salvati(2, "r"))
        self.assertEqual(self.leggi("r"), come_windows(riga("a", "b", "c", "d")
                                                       + riga("e", "f", "g", "h")))
        self.assertTrue(os.path.exists(self.percorso("r.save")))
        # Once the book is saved, it is the newer one.
        self.sessione(apri("r") + "e", menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                      + scheda("a", "b", "c", "d") + scheda("e", "f", "g", "h")
                      + caricati(2, "r") + menu(2))
        # A copy that is no book: its error, and the book's contacts stay, unchanged.
        self.scrivi("r.save.2", "solo testo\n")
        self.sessione("nr\ns.e", menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                      + scheda("a", "b", "c", "d") + scheda("e", "f", "g", "h") + caricati(2, "r")
                      + copia_recente("r.save.2") + DOMANDA_COPIA + menu(2),
                      errori="\n\t\afile non compatibile!!")
        os.remove(self.percorso("r.save.2"))
        if WINDOWS:
            return
        # A book created anew, with a copy in the home folder: the copy holds more.
        os.mkdir(self.percorso(".casa"))
        self.scrivi(".casa/nuova.save", riga("x", "y", "z", "w"))
        self.sessione("nnuova\nsn.e", menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                      + "\n\n\tCreare il file 'nuova' file (s / n) ?" + "\n\n\tFile creato nuova\n"
                      + copia_recente(self.percorso(".casa/nuova.save")) + DOMANDA_COPIA + menu(0))
        # Offered for a book named on the command line too.
        self.scrivi(".casa/altra.save", riga("x", "y", "z", "w"))
        self.sessione("ss.s.e", TITOLO + "\n\n\tCreare il file 'altra' file (s / n) ?"
                      + "\n\n\tFile creato altra\n" + copia_recente(self.percorso(".casa/altra.save"))
                      + DOMANDA_COPIA + dalla_copia(1) + menu(1) + salvati(1, "altra") + menu(1),
                      argomenti=["altra"])
        self.assertEqual(self.leggi("altra"), riga("x", "y", "z", "w"))

    @solo_posix("strace")
    def test_an_emergency_copy_cut_short_never_takes_its_name(self):
        if shutil.which("strace") is None:
            self.skipTest("strace missing: NOT tested")
        self.scrivi("r", "".join(riga("N%d" % i, "C", "T", "E") for i in range(2000)))
        tasti = apri("r") + nuovo("A", "B", "C", "D")
        registro = self.percorso("strace.log")
        self.esegui(tasti, prima=["strace", "-o", registro, "-e", "trace=write"])
        with open(registro) as f:
            scritture = [r for r in f.read().splitlines() if r.startswith("write(")]
        os.remove(registro)
        os.remove(self.percorso("r.save"))
        # The program is killed at the first write of the copy's text.
        prima = next(k for k, r in enumerate(scritture, start=1) if not re.match(r"write\([12],", r))
        _, _, rc = self.esegui(tasti, prima=["strace", "-o", "/dev/null", "-e", "trace=write",
                                             "-e", "inject=write:signal=SIGKILL:when=%d" % prima])
        self.assertEqual(rc, -signal.SIGKILL)
        self.assertFalse(os.path.exists(self.percorso("r.save")))

    @solo_posix("prlimit")
    def test_saves_and_exports_short_of_memory_fail_alone_and_leave_the_files_whole(self):
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("a sanitized build needs more address space than it limits: NOT tested")
        import resource
        vecchio = "".join(riga("Nome%06d" % i, "Cognome", "06 %07d" % i, "n%d@example.it" % i)
                          for i in range(200000))
        self.scrivi("r", vecchio)
        self.scrivi("r.csv", "vecchio;csv;;\n")
        processo = subprocess.Popen(self.comando(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, cwd=self.cartella, env=self.ambiente())
        self.addCleanup(lambda: processo.poll() is None and processo.kill())
        processo.stdin.write((apri("r") + nuovo("A", "B", "C", "D")).encode())
        processo.stdin.flush()
        letto = b""
        while not letto.endswith(menu(200001).encode()):
            pezzo = os.read(processo.stdout.fileno(), 1 << 20)
            self.assertTrue(pezzo, testo(letto[-300:]))
            letto += pezzo
        # No more address space than the program holds now, the book loaded and changed.
        with open("/proc/%d/status" % processo.pid) as f:
            kb = next(int(r.split()[1]) for r in f if r.startswith("VmSize:"))
        resource.prlimit(processo.pid, resource.RLIMIT_AS, (kb * 1024, kb * 1024))
        out, err = processo.communicate(b"s.x.w.e", timeout=120)
        out, err = testo(out), testo(err)
        # Each command either did its work and said so, or failed with its own message and
        # left the old file; the session goes on to the end of its input either way.
        for comando, fatto, errore, nome, prima in (
                ("s", salvati(200001, "r"), ERRORE_SCRITTURA, "r", vecchio),
                ("x", "Creato il file 'r.xml' !!", "\n\terrore durante la creazione del file XML",
                 "r.xml", None),
                ("w", "Creato il file 'r.csv' !!", "\n\terrore durante la creazione del file CSV",
                 "r.csv", "vecchio;csv;;\n")):
            self.assertNotEqual(fatto in out, errore in out, comando)
            if errore in out:
                if prima is None:
                    self.assertFalse(os.path.exists(self.percorso(nome)), comando)
                else:
                    self.assertEqual(self.leggi(nome), prima, comando)
        self.assertEqual(processo.returncode, 1 if DOMANDA_USCITA in out else 0)
        self.assertTrue(out.endswith(DOMANDA_USCITA if ERRORE_SCRITTURA in out else menu(200001)))
        if DOMANDA_USCITA in out:
            # Input ended at the question: the emergency copy was tried and said so.
            self.assertRegex(err, "^\n\t(\aImpossibile scrivere|Le modifiche non salvate sono)")
        self.assertEqual(self.file_nascosti(), [])

    @solo_posix("ulimit -v")
    def test_a_book_too_large_for_the_memory_is_not_opened(self):
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("a sanitized build needs more address space than it limits: NOT tested")
        # 48 MB of book; the program may have about 34 MB of address space more than the
        # 6 MB it needs at its start.
        with open(self.percorso("grande"), "wb") as f:
            f.write(b"Nome;Cognome;06 5555555;nome.cognome@example.it;;;;;;;;\n" * 860000)
        out, err, rc = self.esegui(apri("grande") + ".v.e",
                                   prima=["sh", "-c", 'ulimit -v 40000 && exec "$@"', "sh"])
        self.assertEqual(out, menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                         + "\n\n\tErrore durante l'apertura del file!!" + menu(0) + NESSUN_FILE
                         + menu(0))
        self.assertEqual((err, rc), ("", 0))


class Permessi(Storia):
    @solo_posix("permission bits and symbolic links")
    def test_save_keeps_permissions_and_symbolic_links(self):
        self.scrivi("vera", riga("a", "b", "c", "d"), modo=0o640)
        os.symlink("vera", self.percorso("link"))
        self.esegui(apri("link") + nuovo("N", "C", "T", "E") + "s.e")
        self.assertTrue(os.path.islink(self.percorso("link")))
        self.assertEqual(stat.S_IMODE(os.stat(self.percorso("vera")).st_mode), 0o640)
        self.assertFile("vera", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))
        self.assertEqual(self.file_nascosti(), [])


class SolaLettura(Storia):
    """A book the user could not open for writing is not replaced by a save."""

    def schermo(self, salvato):
        return (menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + scheda("a", "b", "c", "d")
                + caricati(1, "r") + menu(1) + TITOLO + "\n\n\tNuovo contatto :\n\n" + PROMPT_NUOVO
                + menu(2) + (salvati(2, "r") + menu(2) if salvato
                             else ERRORE_SCRITTURA + menu(2) + TITOLO + DOMANDA_USCITA))

    def test_a_book_without_write_permission_is_saved_only_by_who_may_write_it(self):
        # On POSIX the access rules say, and root may write it; on Windows (0444 is the
        # read-only attribute under Wine) nobody may.
        self.scrivi("r", riga("a", "b", "c", "d"), modo=0o444)
        salvato = not WINDOWS and os.geteuid() == 0
        self.sessione(apri("r") + nuovo("N", "C", "T", "E") + "s.en", self.schermo(salvato))
        self.assertFile("r", (riga("N", "C", "T", "E") if salvato else "") + riga("a", "b", "c", "d"))
        self.assertEqual(self.file_nascosti(), [])


class SalvataggioWindows(Storia):
    """What the Windows save keeps, as far as Wine can show it."""

    @solo_windows("ReplaceFileW and drives")
    def test_save_keeps_attributes_and_links_and_a_drive_relative_name_keeps_its_drive(self):
        # Wine keeps the DOS attribute "hidden" in an extended attribute.
        self.scrivi("vera", riga("a", "b", "c", "d"))
        try:
            os.setxattr(self.percorso("vera"), "user.DOSATTRIB", b"0x2")
        except OSError:
            self.skipTest("no extended attributes here for Wine's DOS attributes: NOT tested")
        os.symlink("vera", self.percorso("link"))
        self.esegui(apri("link") + nuovo("N", "C", "T", "E") + "s.e")
        self.assertTrue(os.path.islink(self.percorso("link")))
        self.assertFile("vera", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))
        self.assertEqual(os.getxattr(self.percorso("vera"), "user.DOSATTRIB"), b"0x2")

        # Drive D: is the folder "d"; the program's current folder is on Z:. The export
        # "d:r.csv" does not exist yet, so its folder comes from the name alone. Wine's file
        # trace shows where the temporary files of the save and the export are made.
        os.mkdir(self.percorso("d"))
        self.scrivi("d/r", riga("a", "b", "c", "d"))
        unita = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "d:")
        os.symlink(self.percorso("d"), unita)
        self.addCleanup(os.remove, unita)
        ambiente = dict(self.ambiente(), WINEDEBUG="trace+file")
        tasti = apri("d:r") + nuovo("N", "C", "T", "E") + "s.w.e"
        risultato = subprocess.run(self.comando(), input=self.digitati(tasti), capture_output=True,
                                   cwd=self.cartella, env=ambiente, timeout=120)
        self.assertEqual(risultato.returncode, 0)
        self.assertFile("d/r", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))
        self.assertFile("d/r.csv", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))
        # The trace doubles each backslash; Wine's ReplaceFileW makes a temporary file of
        # its own, not named "rub".
        temporanei = [t.replace("\\\\", "\\") for t in
                      re.findall(r'GetTempFileNameW returning L"([^"]*)"', testo(risultato.stderr))]
        nostri = [t for t in temporanei if ntpath.basename(t).lower().startswith("rub")]
        self.assertEqual(len(nostri), 2, temporanei)
        for temporaneo in nostri:
            self.assertTrue(ntpath.dirname(temporaneo).upper().rstrip("\\").endswith("D:"), temporaneo)
        self.assertEqual(sorted(os.listdir(self.percorso("d"))), ["r", "r.csv"])
        self.assertEqual(sorted(os.listdir(self.cartella)), [".bin", "d", "link", "vera"])


class Comandi(Storia):
    LUCA = ("Luca", "Bianchi", "02 111", "luca@posta.it")
    ANNA = ("Anna", "Verdi", "03 222", "anna@posta.it")

    def apri_con(self, *contatti):
        self.scrivi("r", "".join(riga(*c) for c in contatti))
        return (menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + "".join(scheda(*c) for c in contatti)
                + caricati(len(contatti), "r") + menu(len(contatti)))

    def test_add_places_mario_rossi_at_index_1_and_the_count_rises(self):
        inizio = self.apri_con(self.LUCA, self.ANNA)
        mario = ("Mario", "Rossi", "06 555", "mario@posta.it")
        elenco = "".join("\n\n\tcontatto n.%d\n" % i + scheda(*c)
                         for i, c in enumerate([self.LUCA, mario, self.ANNA]))
        self.sessione(apri("r") + "a\n;\nMario\nRossi\n06;555\n06 555\nmario@posta.it\nv.ns.\ns.e",
                      inizio + TITOLO + "\n\n\tNuovo contatto :\n\n" + "\n\tNome : "
                      + "\t\t\aValore non corretto...Ripeti!!\n" * 2 + "\tCognome : \tTelefono : "
                      + "\t\t\aValore non corretto...Ripeti!!\n" + "\tE-Mail : " + menu(3)
                      + TITOLO + elenco + "\n\n\ttotale contatti : 3" + menu(3)
                      + TITOLO + NON_SALVATO + "\n\n\tSalvati 3 contatti nel file 'r' !!"
                      + TITOLO + RICHIESTA_NOME + "\n\n\tCreare il file '' file (s / n) ?"
                      + "\n\n\t\aErrore durante la creazione del file!!" + menu(0))

    def test_search_ros_ros_555(self):
        rossi = ("Mario", "Rossi", "06 555", "m@posta.it")
        rosa = ("Rosa", "Bianchi", "02 111", "r@posta.it")
        inizio = self.apri_con(rossi, rosa)
        cerca = TITOLO + RICHIESTA_CERCA
        self.sessione(apri("r") + "cRos\n.cros\n.c555\n.c \n.e",
                      inizio
                      + cerca + "\n\tn.0" + scheda(*rosa) + "\n" + "\n\tn.1" + scheda(*rossi)
                      + "\n" + "\n\tContatti trovati : 2" + menu(2)
                      + cerca + "\n\tContatti trovati : 0" + menu(2)
                      + cerca + "\n\tn.1" + scheda(*rossi) + "\n\n\tContatti trovati : 1" + menu(2)
                      + cerca + "\n\tn.0" + scheda(*rosa) + "\n" + "\n\tn.1" + scheda(*rossi)
                      + "\n" + "\n\tContatti trovati : 2" + menu(2))

    def test_modify_n_then_s_changes_only_the_second_match(self):
        inizio = self.apri_con(self.LUCA, self.ANNA)
        self.sessione(apri("r") + "mposta\nnsZeno\nAbate\n1\nz@a\n.v.en",
                      inizio + TITOLO + RICHIESTA_MODIFICA
                      + "\n\tn.0" + scheda(*self.LUCA) + "\n" + DOMANDA_MODIFICA
                      + "\n\tn.1" + scheda(*self.ANNA) + "\n" + DOMANDA_MODIFICA + "\n"
                      + PROMPT_NUOVO + "\n\tContatto modificato !!" + menu(2)
                      + TITOLO + "\n\n\tcontatto n.0\n" + scheda("Zeno", "Abate", "1", "z@a")
                      + "\n\n\tcontatto n.1\n" + scheda(*self.LUCA)
                      + "\n\n\ttotale contatti : 2" + menu(2) + TITOLO + DOMANDA_USCITA)

    def test_declined_and_not_found_leave_the_flag_alone(self):
        inizio = self.apri_con(self.LUCA, self.ANNA)
        self.sessione(apri("r") + "mposta\nnn.mnessuno\n.dposta\nnn.dnessuno\n.e",
                      inizio + TITOLO + RICHIESTA_MODIFICA
                      + "\n\tn.0" + scheda(*self.LUCA) + "\n" + DOMANDA_MODIFICA
                      + "\n\tn.1" + scheda(*self.ANNA) + "\n" + DOMANDA_MODIFICA
                      + "\n\n\tNessun contatto Modificato !!" + menu(2)
                      + TITOLO + RICHIESTA_MODIFICA + "\n\n\tNessun contatto trovato !!" + menu(2)
                      + TITOLO + RICHIESTA_ELIMINA
                      + "\n\tn.0" + scheda(*self.LUCA) + "\n" + DOMANDA_ELIMINA
                      + "\n\tn.1" + scheda(*self.ANNA) + "\n" + DOMANDA_ELIMINA
                      + "\n\n\tNessun contatto eliminato !!" + menu(2)
                      + TITOLO + RICHIESTA_ELIMINA + "\n\n\tNessun contatto tovato !!" + menu(2))

    def test_delete_removes_the_confirmed_contact(self):
        inizio = self.apri_con(self.LUCA, self.ANNA)
        self.sessione(apri("r") + "dVerdi\ns.s.e",
                      inizio + TITOLO + RICHIESTA_ELIMINA + "\n\tn.1" + scheda(*self.ANNA) + "\n"
                      + DOMANDA_ELIMINA + "\n" + "\n\tContatto eliminato !!" + menu(1)
                      + salvati(1, "r") + menu(1))
        self.assertFile("r", riga(*self.LUCA))

    def test_empty_list_and_modifying_the_only_contact(self):
        self.scrivi("vuota", "")
        self.sessione(apri("vuota") + "ca\n.ma\n.da\n.e",
                      menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + caricati(0, "vuota") + menu(0)
                      + TITOLO + RICHIESTA_CERCA + "\n\tContatti trovati : 0" + menu(0)
                      + TITOLO + RICHIESTA_MODIFICA + "\n\n\tNessun contatto trovato !!" + menu(0)
                      + TITOLO + RICHIESTA_ELIMINA + "\n\n\tNessun contatto tovato !!" + menu(0))
        inizio = self.apri_con(self.LUCA)
        self.sessione(apri("r") + "mLuca\nsA\nB\nC\nD\n.s.e",
                      inizio + TITOLO + RICHIESTA_MODIFICA + "\n\tn.0" + scheda(*self.LUCA) + "\n"
                      + DOMANDA_MODIFICA + "\n" + PROMPT_NUOVO + "\n\tContatto modificato !!"
                      + menu(1) + salvati(1, "r") + menu(1))
        self.assertFile("r", riga("A", "B", "C", "D"))

    def test_modify_through_pipes_checks_every_line_even_one_equal_to_the_loaded_value(self):
        # Nothing is offered through pipes: an empty line, or the loaded e-mail with its ";",
        # is a typed value like any other and is refused.
        inizio = self.apri_con(("Mario", "Rossi", "", "m@x;y"))
        ripeti = "\t\t\aValore non corretto...Ripeti!!\n"
        self.sessione(apri("r") + "mRossi\nsMario\nRossi\n\n06\nm@x;y\nm@x\n.s.e",
                      inizio + TITOLO + RICHIESTA_MODIFICA + "\n\tn.0"
                      + scheda("Mario", "Rossi", "", "m@x;y") + "\n" + DOMANDA_MODIFICA + "\n"
                      + "\n\tNome : \tCognome : \tTelefono : " + ripeti + "\tE-Mail : " + ripeti
                      + "\n\tContatto modificato !!" + menu(1) + salvati(1, "r") + menu(1))
        self.assertFile("r", riga("Mario", "Rossi", "06", "m@x"))

    def test_exit_question_after_add_even_after_a_declined_delete(self):
        inizio = self.apri_con(self.LUCA)
        self.sessione(apri("r") + nuovo("N", "C", "T", "E") + "dLuca\nn.en",
                      inizio + TITOLO + "\n\n\tNuovo contatto :\n\n" + PROMPT_NUOVO + menu(2)
                      + TITOLO + RICHIESTA_ELIMINA + "\n\tn.0" + scheda(*self.LUCA) + "\n"
                      + DOMANDA_ELIMINA + "\n\n\tNessun contatto eliminato !!" + menu(2)
                      + TITOLO + DOMANDA_USCITA)
        self.assertFile("r", riga(*self.LUCA))
        self.assertEqual(os.listdir(self.cartella).count("r.save"), 0)


class Esportazioni(Storia):
    def esporta(self, nome_rubrica, contenuto, tasto):
        self.scrivi(nome_rubrica, contenuto)
        return self.esegui(apri(nome_rubrica) + tasto + ".e")

    def test_export_names_reach_the_opener_as_one_argument(self):
        os.mkdir(self.percorso("archivio.2024"))
        casi = [("rubrica.txt", "rubrica.csv"), ("rubrica", "rubrica.csv"),
                ("vecchia.bak.txt", "vecchia.bak.csv"), ("archivio.2024/rubrica", "archivio.2024/rubrica.csv"),
                ("-h.txt", "./-h.csv")]
        # What a shell, or on Windows the command interpreter, would take for commands. A
        # double quote cannot be part of a file name on Windows.
        if WINDOWS:
            casi.append(("a b&copy nul pwn ^'q;x.txt", "a b&copy nul pwn ^'q;x.csv"))
        else:
            casi.append(("a b;touch pwn $(id) 'q\".txt", "a b;touch pwn $(id) 'q\".csv"))
        for rubrica, esportato in casi:
            self.esporta(rubrica, "", "w")
        # Each opener runs on its own after its program has gone: two of them may record in
        # either order.
        self.assertCountEqual(self.aperti(len(casi)), [self.come_aperto(e) for _, e in casi])
        self.assertFalse(os.path.exists(self.percorso("pwn")))

    def apritore(self, corpo):
        """Puts a fake opener of its own first on PATH: it records how many arguments it got
        and the first, says something on both outputs, then runs `corpo`."""
        with open(os.path.join(self.bin, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%s|%s\\n" "$#" "$1" >> "$REGISTRO"\n'
                    'echo rumore-dell-apritore; echo errore-dell-apritore >&2\n' + corpo)

    @solo_posix("a shell script as the opener")
    def test_hostile_names_reach_the_opener_as_one_argument_and_its_output_nowhere(self):
        self.apritore("")
        nomi = ["-h", "a;touch pwn", "$(id)", "`id`", " due  spazi ", "'apici'", '"virgolette"',
                "città perché", "*", "a\\b", "--help=x"]
        # The names are typed as their UTF-8 bytes, which the stories carry as Latin-1 text.
        for nome in nomi:
            open(os.path.join(self.cartella, nome), "wb").close()
            out, err, rc = self.esegui(apri(nome.encode("utf-8").decode("latin-1")) + "w.e")
            self.assertNotIn("rumore", out + err)
            self.assertNotIn("errore-dell-apritore", out + err)
            self.assertEqual(rc, 0, nome)
        attesi = []
        for nome in nomi:
            esportato = nome + ".csv"
            attesi.append("1|" + ("./" + esportato if nome.startswith("-") else esportato))
        self.assertCountEqual(self.aperti(len(nomi)), attesi)  # in any order, as above
        self.assertFalse(os.path.exists(self.percorso("pwn")))

    @solo_posix("zombies and /proc")
    def test_twenty_exports_leave_no_zombie_and_an_opener_that_never_ends_holds_nothing(self):
        self.apritore("")
        self.scrivi("r", riga("a", "b", "c", "d"))
        processo = subprocess.Popen(self.comando(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, cwd=self.cartella, env=self.ambiente())
        processo.stdin.write((apri("r") + "w." * 20).encode())
        processo.stdin.flush()
        self.assertEqual(len(self.aperti(20)), 20)
        zombi = []
        fine = time.monotonic() + 10
        while time.monotonic() < fine:
            # Openers still running are children for a moment; a finished one must not stay.
            with open("/proc/%d/task/%d/children" % (processo.pid, processo.pid)) as f:
                figli = f.read().split()
            zombi = []
            for figlio in figli:
                try:
                    with open("/proc/%s/stat" % figlio) as f:
                        stato = f.read().rsplit(")", 1)[1].split()[0]
                except OSError:
                    continue
                if stato == "Z":
                    zombi.append(figlio)
            if not figli:
                break
            time.sleep(0.1)
        self.assertEqual(zombi, [])
        out, err = processo.communicate(b"e", timeout=30)
        self.assertEqual(processo.returncode, 0)
        self.assertEqual(testo(out).count("Creato il file 'r.csv' !!"), 20)
        self.assertNotIn("rumore", testo(out + err))

        # An opener that never ends: the program goes on and ends without waiting for it.
        pid_file = self.percorso("apritore.pid")
        self.apritore('echo $$ > "%s"\nexec sleep 300\n' % pid_file)
        try:
            out, err, rc = self.esegui(apri("r") + "w.w.e")
            self.assertEqual(rc, 0)
            self.assertEqual(out.count("Creato il file 'r.csv' !!"), 2)
        finally:
            for _ in range(50):
                if os.path.exists(pid_file):
                    break
                time.sleep(0.1)
            with open(pid_file) as f:
                for riga_pid in f.read().split():
                    try:
                        os.kill(int(riga_pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass

    @solo_posix("sessions")
    def test_the_opened_application_lives_in_a_session_of_its_own(self):
        self.apritore('cut -d" " -f6 /proc/$$/stat >> "$REGISTRO"\n')
        self.scrivi("r", "")
        self.esegui(apri("r") + "w.e")
        registrati = self.aperti(2)
        self.assertEqual(registrati[0], "1|r.csv")
        self.assertNotEqual(int(registrati[1]), os.getsid(0))

    def test_csv_and_xml_bytes(self):
        contatti = riga("Luca", "B&B", "02", "l@b") + riga("Mario", "Rossi", "", "m@r")
        out, _, _ = self.esporta("r.txt", contatti, "w.x")
        self.assertIn("\n\n\tCreato il file 'r.csv' !!", out)
        self.assertIn("\n\n\tCreato il file 'r.xml' !!", out)
        self.assertNotIn("rumore", out)
        self.assertFile("r.csv", contatti)
        self.assertFile("r.xml",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RUBRICA>"
                        "<CONTATTO><NOME>Luca</NOME><COGNOME>B&amp;B</COGNOME><TELEFONO>02"
                        "</TELEFONO><EMAIL>l@b</EMAIL></CONTATTO>\n<CONTATTO><NOME>Mario</NOME>"
                        "<COGNOME>Rossi</COGNOME><TELEFONO></TELEFONO><EMAIL>m@r</EMAIL>"
                        "</CONTATTO>\n</RUBRICA>")
        self.esporta("vuota", "", "w.x")
        self.assertFile("vuota.csv", "")
        self.assertFile("vuota.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RUBRICA></RUBRICA>")

    def test_export_screen_has_no_clearing_and_leaves_the_flag(self):
        self.scrivi("r", riga("a", "b", "c", "d"))
        inizio = menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + scheda("a", "b", "c", "d") + caricati(1, "r")
        self.sessione(apri("r") + "w.x.e", inizio + menu(1) + "\n\n\tCreato il file 'r.csv' !!"
                      + menu(1) + "\n\n\tCreato il file 'r.xml' !!" + menu(1))

    def test_csv_onto_a_csv_book_rewrites_it_and_xml_onto_an_xml_book_is_refused(self):
        self.scrivi("r.csv", riga("b", "B", "1", "x") + riga("a", "A", "1", "x"))
        self.esegui(apri("r.csv") + "w.e")
        self.assertFile("r.csv", riga("a", "A", "1", "x") + riga("b", "B", "1", "x"))
        self.scrivi("r.xml", riga("a", "A", "1", "x"))
        out, _, _ = self.esegui(apri("r.xml") + "x.e")
        self.assertIn(menu(1) + "\n\terrore durante la creazione del file XML" + menu(1), out)
        self.assertFile("r.xml", riga("a", "A", "1", "x"))
        self.assertEqual(self.aperti(1), ["r.csv"])

    def test_xml_onto_the_book_under_another_name_is_refused(self):
        self.scrivi("r.txt", riga("a", "A", "1", "x"))
        os.symlink("r.txt", self.percorso("r.xml"))
        out, _, _ = self.esegui(apri("r.txt") + "x.e")
        self.assertIn(menu(1) + "\n\terrore durante la creazione del file XML" + menu(1), out)
        self.assertFile("r.txt", riga("a", "A", "1", "x"))

    def test_xml_of_every_byte_value_is_well_formed(self):
        if shutil.which("xmllint") is None:
            self.skipTest("xmllint missing: NOT tested")
        tutti = bytes(b for b in range(1, 256) if b not in (ord(";"), ord("\n")))
        contenuto = b"".join([tutti + b";" + tutti[::-1] + b";\r;" + tutti[:40] + b"\n",
                              "Città;Perché;€;日本\n".encode("utf-8")])
        self.scrivi("r", contenuto)
        self.esegui(apri("r") + "x.e")
        controllo = subprocess.run(["xmllint", "--noout", self.percorso("r.xml")],
                                   capture_output=True)
        self.assertEqual(controllo.returncode, 0, controllo.stderr)
        estratto = subprocess.run(["xmllint", "--xpath", "string(//CONTATTO[1]/COGNOME)",
                                   self.percorso("r.xml")], capture_output=True)
        self.assertEqual(estratto.stdout.decode("utf-8").rstrip("\n"), "Perché")

    @solo_posix("permissions need an unprivileged user")
    def test_export_into_a_read_only_folder_is_reported(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to switch to an unprivileged user: NOT tested")
        copia = os.path.join(self.bin, "rubrica")
        shutil.copy(PROGRAMMA, copia)
        os.chmod(copia, 0o755)
        os.mkdir(self.percorso("sola"))
        self.scrivi("sola/r", riga("a", "b", "c", "d"), modo=0o644)
        os.chmod(self.percorso("sola"), 0o555)
        risultato = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                    copia], input=(apri("sola/r") + "w.x.e").encode(),
                                   capture_output=True, cwd=self.cartella, env=self.ambiente())
        out = testo(risultato.stdout)
        self.assertIn(menu(1) + "\n\terrore durante la creazione del file CSV" + menu(1)
                      + "\n\terrore durante la creazione del file XML" + menu(1), out)
        self.assertEqual(os.listdir(self.percorso("sola")), ["r"])
        self.assertEqual(self.aperti(0), [])


class Piattaforma(Storia):
    """Where the POSIX and Windows builds differ underneath: the same story on both."""

    def finisci(self, processo, tasti):
        """Types `tasti`, ends the program's input and waits for the program; returns (the rest
        of the screen, err, rc)."""
        out, err = processo.communicate(self.digitati(tasti), timeout=60)
        return self.senza_cr(testo(out)), self.senza_cr(testo(err)), processo.returncode

    def fili(self, processo):
        """How many threads the program has now (0 once it has ended)."""
        try:
            return len(os.listdir("/proc/%d/task" % processo.pid))
        except FileNotFoundError:
            return 0

    def test_ctrl_c_while_waiting_writes_an_emergency_copy(self):
        # On Windows Ctrl+C is a console control event, and Wine turns SIGINT into one,
        # handled on a thread of its own. That handler cannot cancel a read from a pipe under
        # Wine, so the read ends only with the input; that the request still wins over the
        # key that comes then shows in the status and in the screen.
        self.scrivi("r", riga("a", "b", "c", "d"))
        processo = self.avvia(apri("r") + nuovo("N", "C", "T", "E"))
        schermo = self.leggi_fino(processo, menu(2))
        prima = self.fili(processo)
        os.kill(processo.pid, signal.SIGINT)
        fine = time.monotonic() + 30
        while processo.poll() is None and self.fili(processo) <= prima and time.monotonic() < fine:
            time.sleep(0.02)
        time.sleep(0.5)  # the new thread is there; its handler now only has to start
        resto, err, rc = self.finisci(processo, "v")
        self.assertEqual(rc, 128 + signal.SIGINT)
        self.assertEqual(schermo + resto, menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                         + scheda("a", "b", "c", "d") + caricati(1, "r") + menu(1) + TITOLO
                         + "\n\n\tNuovo contatto :\n\n" + PROMPT_NUOVO + menu(2))
        self.assertEqual(err, "\n\tLe modifiche non salvate sono state scritte nel file 'r.save'\n")
        self.assertFile("r", riga("a", "b", "c", "d"))
        self.assertFile("r.save", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))

    def test_two_programs_on_one_book_lose_no_update_silently(self):
        self.scrivi("r", riga("a", "b", "c", "d"))
        alice = ("Alice", "A", "1", "alice@x")
        bruno = ("Bruno", "B", "2", "bruno@x")
        primo = self.avvia(apri("r") + nuovo(*alice))
        self.leggi_fino(primo, menu(2))
        secondo = self.avvia(apri("r") + nuovo(*bruno))
        self.leggi_fino(secondo, menu(2))
        # The first saves and leaves: it knows its save is the book, so 'e' asks nothing.
        resto, err, rc = self.finisci(primo, "s.e")
        self.assertEqual((resto, err, rc), (salvati(2, "r") + menu(2), "", 0))
        # The second is asked before it replaces what the first saved. 'n' keeps the book,
        # at 's' and at the save on leaving, which then writes the emergency copy.
        resto, err, rc = self.finisci(secondo, "sn.esn.")
        self.assertEqual(resto, cambiato("r") + NON_SALVATO_ALTRO + menu(2) + TITOLO + DOMANDA_USCITA
                         + cambiato("r") + NON_SALVATO_ALTRO)
        self.assertEqual((err, rc),
                         ("\n\tLe modifiche non salvate sono state scritte nel file 'r.save'\n", 0))
        self.assertFile("r", riga(*alice) + riga("a", "b", "c", "d"))
        self.assertFile("r.save", riga(*bruno) + riga("a", "b", "c", "d"))

    def test_a_book_changed_again_while_the_question_waits_is_asked_about_again(self):
        # The user agreed to lose one change; the book changed once more before the answer
        # came, and that change is asked about too: 'n' keeps it.
        self.scrivi("r", riga("a", "b", "c", "d"))
        processo = self.avvia(apri("r") + nuovo("N", "C", "T", "E"))
        self.leggi_fino(processo, menu(2))
        self.scrivi("r", riga("prima", "modifica", "1", "x"))
        processo.stdin.write(self.digitati("s"))
        processo.stdin.flush()
        self.leggi_fino(processo, cambiato("r"))
        self.scrivi("r", riga("seconda", "modifica", "2", "y") + riga("a", "b", "c", "d"))
        resto, err, rc = self.finisci(processo, "sn.esn.")
        self.assertTrue(resto.startswith(cambiato("r") + NON_SALVATO_ALTRO + menu(2)), resto)
        self.assertEqual(rc, 0)
        self.assertFile("r", riga("seconda", "modifica", "2", "y") + riga("a", "b", "c", "d"))

    def test_a_book_changed_by_another_program_between_two_saves_is_merged_or_replaced(self):
        # The menu adds a contact and saves; another program then changes the book (removes
        # that contact and another, changes one, adds one); the menu adds one more and saves
        # again. The merge is against the book as saved, not as first read.
        tizio, caio, sempronio = ("Tizio", "T", "1", "e"), ("Caio", "C", "2", "e"), ("Sem", "S", "3", "e")
        primo = ("Primo", "P", "0", "e")
        dopo_altro = riga(*caio) + riga("Sem", "S", "33", "e") + riga("Nuovo", "N", "4", "e")
        for tasti, atteso, libro in (
                ("u.", uniti(2, 3) + salvati(4, "r"),
                 riga(*caio) + riga("Nuovo", "N", "4", "e") + riga("Sem", "S", "33", "e")
                 + riga("Zeta", "Z", "9", "e")),
                ("s.", salvati(5, "r"),
                 riga(*caio) + riga(*primo) + riga(*sempronio) + riga(*tizio)
                 + riga("Zeta", "Z", "9", "e")),
                ("n.", NON_SALVATO_ALTRO, dopo_altro),
                ("xU\x1bn.", NON_SALVATO_ALTRO, dopo_altro)):
            with self.subTest(tasti=tasti):
                self.scrivi("r", riga(*tizio) + riga(*caio) + riga(*sempronio))
                processo = self.avvia(apri("r") + nuovo(*primo) + "s.")
                self.leggi_fino(processo, salvati(4, "r") + menu(4))
                self.scrivi("r", dopo_altro)
                processo.stdin.write(self.digitati(nuovo("Zeta", "Z", "9", "e")))
                processo.stdin.flush()
                self.leggi_fino(processo, menu(5))
                # After a save, leaving asks nothing; after 'n' it offers to save again.
                resto, err, rc = self.finisci(processo, "s" + tasti + "en")
                conto = 4 if tasti == "u." else 5
                self.assertEqual((resto, err, rc),
                                 (cambiato("r") + atteso + menu(conto)
                                  + (TITOLO + DOMANDA_USCITA if tasti.endswith("n.") else ""),
                                  "", 0))
                self.assertFile("r", libro)

    def test_a_csv_export_over_a_book_changed_by_another_program_asks_first(self):
        self.scrivi("r.csv", riga("a", "b", "c", "d"))
        processo = self.avvia(apri("r.csv"))
        self.leggi_fino(processo, menu(1))
        self.scrivi("r.csv", riga("a", "b", "c", "d") + riga("e", "f", "g", "h"))
        resto, err, rc = self.finisci(processo, "wn.e")
        self.assertEqual((resto, err, rc), (cambiato("r.csv") + NON_SALVATO_ALTRO + menu(1), "", 0))
        self.assertFile("r.csv", riga("a", "b", "c", "d") + riga("e", "f", "g", "h"))
        self.assertEqual(self.aperti(0), [])

    def test_a_csv_export_over_a_book_changed_by_another_program_can_merge_it(self):
        # The CSV holds the book's own lines: the export is a save of the book, and merges
        # as a save does. The list then holds a contact the book did not when it was read.
        self.scrivi("r.csv", riga("a", "b", "c", "d"))
        processo = self.avvia(apri("r.csv"))
        self.leggi_fino(processo, menu(1))
        self.scrivi("r.csv", riga("a", "b", "c", "d") + riga("e", "f", "g", "h"))
        resto, err, rc = self.finisci(processo, "wu.esn.")
        self.assertEqual((resto, err, rc),
                         (cambiato("r.csv") + uniti(1, 0) + "\n\n\tCreato il file 'r.csv' !!"
                          + menu(2) + TITOLO + DOMANDA_USCITA + salvati(2, "r.csv"), "", 0))
        self.assertFile("r.csv", riga("a", "b", "c", "d") + riga("e", "f", "g", "h"))
        self.assertEqual(self.aperti(1), [self.come_aperto("r.csv")])

    def test_a_csv_export_onto_another_name_of_the_book_is_no_save_of_it(self):
        # The CSV name a hard link of the book: the export replaces the link alone, the
        # book is not saved, and the next 's' writes it without a question. Through a
        # symbolic link the export rewrites the book itself: a save, whose version is noted.
        for legame in ((os.link,) if WINDOWS else (os.link, os.symlink)):
            with self.subTest(legame=legame.__name__):
                for nome in ("r", "r.csv"):
                    if os.path.lexists(self.percorso(nome)):
                        os.remove(self.percorso(nome))
                self.scrivi("r", riga("a", "b", "c", "d"))
                legame(self.percorso("r") if legame is os.link else "r", self.percorso("r.csv"))
                self.sessione(apri("r") + "w." + nuovo("N", "C", "T", "E") + "s.e",
                              menu(0) + TITOLO + TITOLO + RICHIESTA_NOME + scheda("a", "b", "c", "d")
                              + caricati(1, "r") + menu(1) + "\n\n\tCreato il file 'r.csv' !!"
                              + menu(1) + TITOLO + "\n\n\tNuovo contatto :\n\n" + PROMPT_NUOVO
                              + menu(2) + salvati(2, "r") + menu(2))
                self.assertFile("r", riga("N", "C", "T", "E") + riga("a", "b", "c", "d"))
                self.assertEqual(os.path.islink(self.percorso("r.csv")), legame is os.symlink)
                if legame is os.link:
                    self.assertFile("r.csv", riga("a", "b", "c", "d"))

    @solo_posix("strace")
    def test_a_change_right_after_a_save_is_not_taken_for_the_save(self):
        if shutil.which("strace") is None:
            self.skipTest("strace missing: NOT tested")
        # The save's rename is held for two seconds after it is done; meanwhile another
        # program appends to the book. The next save must see that change and ask.
        self.scrivi("r", riga("a", "b", "c", "d"))
        registro = self.percorso("strace.log")
        processo = subprocess.Popen(
            ["strace", "-o", registro, "-e", "trace=rename,renameat,renameat2",
             "-e", "inject=rename,renameat,renameat2:delay_exit=2000000:when=1"] + self.comando(),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            cwd=self.cartella, env=dict(self.ambiente(), ASAN_OPTIONS="detect_leaks=0"))
        self.addCleanup(lambda: processo.poll() is None and processo.kill())
        processo.stdin.write((apri("r") + nuovo("N", "C", "T", "E") + "s").encode())
        processo.stdin.flush()
        salvato = riga("N", "C", "T", "E") + riga("a", "b", "c", "d")
        fine = time.monotonic() + 30
        while self.leggi("r") != salvato:
            self.assertLess(time.monotonic(), fine, "the save never came")
            time.sleep(0.01)
        with open(self.percorso("r"), "a") as f:
            f.write(riga("altro", "programma", "", ""))
        resto, err, rc = self.finisci(processo, "." + nuovo("X", "Y", "Z", "W") + "sn.e")
        self.assertTrue(resto.endswith(salvati(2, "r") + menu(2) + TITOLO
                                       + "\n\n\tNuovo contatto :\n\n" + PROMPT_NUOVO + menu(3)
                                       + cambiato("r") + NON_SALVATO_ALTRO + menu(3)
                                       + TITOLO + DOMANDA_USCITA), resto[-400:])
        self.assertFile("r", salvato + riga("altro", "programma", "", ""))

    def test_an_emergency_copy_whose_folder_is_gone_goes_to_the_home_folder(self):
        os.mkdir(self.percorso("sub"))
        self.scrivi("sub/r", riga("a", "b", "c", "d"))
        if not WINDOWS:
            os.mkdir(self.percorso(".casa"))
        processo = self.avvia(apri("sub/r") + nuovo("N", "C", "T", "E"))
        self.leggi_fino(processo, menu(2))
        shutil.rmtree(self.percorso("sub"))
        _, err, rc = self.finisci(processo, "")
        self.assertEqual(rc, 1)
        if WINDOWS:
            # USERPROFILE in Wine's prefix: C:\users\<user>, that is drive_c/users/<user>.
            self.assertRegex(err, r"^\n\tLe modifiche non salvate sono state scritte nel file "
                             r"'C:\\users\\[^\\']+\\r\.save'\n$")
            nome = re.search(r"'C:\\(.*)'", err).group(1).replace("\\", "/")
            copia = os.path.join(os.environ["WINEPREFIX"], "drive_c", nome)
            self.addCleanup(os.remove, copia)
        else:
            copia = self.percorso(".casa/r.save")
            self.assertEqual(err, "\n\tLe modifiche non salvate sono state scritte nel file '%s'\n"
                             % copia)
        with open(copia, "rb") as f:
            self.assertEqual(testo(f.read()), come_windows(riga("N", "C", "T", "E") + riga("a", "b", "c", "d")))

    def test_a_save_that_fails_leaves_the_book_and_no_temporary_file(self):
        # The book turns into a folder while it is open: renaming the new text over it fails.
        self.scrivi("r", riga("a", "b", "c", "d"))
        processo = self.avvia(apri("r") + nuovo("N", "C", "T", "E"))
        self.leggi_fino(processo, menu(2))
        os.remove(self.percorso("r"))
        os.mkdir(self.percorso("r"))
        self.scrivi("r/dentro", "x\n")
        resto, err, rc = self.finisci(processo, "s.en")
        self.assertEqual(rc, 0)
        self.assertEqual(resto, ERRORE_SCRITTURA + menu(2) + TITOLO + DOMANDA_USCITA)
        self.assertEqual(err, "")
        self.assertEqual(sorted(os.listdir(self.cartella)), [".bin", "r"])
        self.assertEqual(os.listdir(self.percorso("r")), ["dentro"])

    def test_creation_goes_through_no_existing_name(self):
        # A dangling symbolic link fails the existence test; creating the file must not
        # create the link's target (nor ever truncate what a name already holds).
        os.symlink("bersaglio", self.percorso("link"))
        self.sessione("nlink\ns.e",
                      menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                      + "\n\n\tCreare il file 'link' file (s / n) ?"
                      + "\n\n\t\aErrore durante la creazione del file!!" + menu(0))
        self.assertFalse(os.path.lexists(self.percorso("bersaglio")))

    def test_accented_letters_typed_at_the_console(self):
        # Typed in the console's encoding, the name is the same name on disk (there UTF-8),
        # the book keeps the typed bytes, and the XML export has them in UTF-8.
        nome = da_console("Città.txt")
        niccolo = (da_console("Niccolò"), da_console("Crù"), "1", "n@c")
        self.sessione("n" + nome + "\ns." + nuovo(*niccolo) + "s.x.e",
                      menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                      + "\n\n\tCreare il file '%s' file (s / n) ?" % nome
                      + "\n\n\tFile creato %s\n" % nome + menu(0)
                      + TITOLO + "\n\n\tNuovo contatto :\n\n" + PROMPT_NUOVO + menu(1)
                      + salvati(1, nome) + menu(1)
                      + "\n\n\tCreato il file '%s' !!" % da_console("Città.xml") + menu(1))
        self.assertEqual(sorted(os.listdir(self.cartella)), [".bin", "Città.txt", "Città.xml"])
        self.assertFile("Città.txt", riga(*niccolo))
        self.assertIn("<NOME>Niccolò</NOME><COGNOME>Crù</COGNOME>".encode("utf-8"),
                      self.leggi("Città.xml").encode("latin-1"))
        self.assertEqual(self.aperti(1), ["Città.xml"])
        self.sessione(apri(nome) + "e", menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
                      + scheda(*niccolo) + caricati(1, nome) + menu(1))


def versione():
    """The version in project() of CMakeLists.txt, which the program must report."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(rubrica VERSION ([0-9.]+)", f.read()).group(1)


class RigaDiComando(Storia):
    """The command line: a book opened at the start, and the forms that run one command."""

    LIBRO = (riga("Mario", "Rossi", "06 555", "mario@rossi.it")
             + riga("Luca", "Bianchi", "02 111", "luca@b.it") + riga("Anna", "ROSSINI", "3", ""))

    def svuota(self, **file):
        """Leaves in the folder only the fake opener and the files given, name=contents."""
        for nome in os.listdir(self.cartella):
            if nome != ".bin":
                os.remove(self.percorso(nome))
        if os.path.exists(self.registro):
            os.remove(self.registro)
        for nome, contenuto in file.items():
            self.scrivi(nome.replace("_", "."), contenuto)

    def contenuti(self):
        return {n: self.leggi(n) for n in sorted(os.listdir(self.cartella)) if n != ".bin"}

    def test_a_book_named_opens_as_n_and_that_name_would(self):
        # From the screen the name is typed on, `rubrica NOME` shows what typing n and NOME
        # shows: the title, the loading or the creation question with its pause, the menu;
        # and it leaves the same files and exit status.
        prima = menu(0) + TITOLO + TITOLO + RICHIESTA_NOME
        aggiunta = nuovo("Anna", "Verdi", "3", "av")
        casi = [
            ("r.txt", ["r.txt"], ".v.e"),
            ("nuova.txt", ["nuova.txt"], "s." + aggiunta + "s.e"),  # created, filled, saved
            ("nuova.txt", ["nuova.txt"], "n.v.e"),  # creation declined: nothing open
            ("rotta.txt", ["rotta.txt"], "v.e"),  # incompatible: nothing open
            ("r.txt", ["r.txt"], aggiunta),  # input ends: the emergency copy, status 1
            ("-x.txt", ["--", "-x.txt"], ".v.e"),  # a name like an option, after "--"
        ]
        for nome, argomenti, tasti in casi:
            with self.subTest(argomenti=argomenti, tasti=tasti):
                libri = {"r_txt": self.LIBRO, "rotta_txt": "a;b\n", "-x_txt": self.LIBRO}
                self.svuota(**libri)
                digitato = self.esegui("n" + nome + "\n" + tasti)
                file_digitato = self.contenuti()
                self.svuota(**libri)
                out, err, rc = self.esegui(tasti, argomenti=argomenti)
                self.assertTrue(digitato[0].startswith(prima))
                self.assertEqual(out, TITOLO + digitato[0][len(prima):])
                self.assertEqual((err, rc), digitato[1:])
                self.assertEqual(self.contenuti(), file_digitato)
        # And what that is, spelled out once.
        self.svuota(r_txt=self.LIBRO)
        self.sessione("..e", TITOLO + scheda("Mario", "Rossi", "06 555", "mario@rossi.it")
                      + scheda("Luca", "Bianchi", "02 111", "luca@b.it")
                      + scheda("Anna", "ROSSINI", "3", "") + caricati(3, "r.txt") + menu(3)
                      + menu(3), argomenti=["r.txt"])

    def test_an_accented_book_name_reaches_the_file_functions_as_typed(self):
        nome = "Città.txt"
        with open(os.path.join(self.cartella, nome), "wb") as f:
            f.write(come_windows(self.LIBRO).encode("latin-1"))
        out, err, rc = self.esegui(".e", argomenti=[nome])
        self.assertEqual((err, rc), ("", 0))
        self.assertTrue(out.endswith(caricati(3, da_console(nome)) + menu(3)), out[-200:])
        out, _, rc = self.esegui("", argomenti=["--mutt", "LUCA", nome])
        self.assertEqual((out, rc), ("Trovati 1 contatti\nluca@b.it\tLuca Bianchi\t02 111\n", 0))

    def test_help_and_version_on_standard_output_status_0(self):
        for argomenti in (["-V"], ["--version"]):
            self.sessione("e", "rubrica %s\n" % versione(), argomenti=argomenti)
        for argomenti in (["-h"], ["--help"]):
            out, err, rc = self.esegui("e", argomenti=argomenti)
            self.assertEqual((err, rc), ("", 0))
            self.assertTrue(out.startswith("Uso: rubrica [RUBRICA]\n"), out)
            for forma in ("--importa FILE... RUBRICA", "--esporta vcard|csv|xml|ldif|mutt RUBRICA [FILE]",
                          "--cerca TESTO RUBRICA",
                          "--mutt TESTO RUBRICA", "-V, --version", "man rubrica"):
                self.assertIn(forma, out)
            self.assertNotIn("\x1b", out)
        self.assertEqual(self.contenuti(), {})

    def test_wrong_usage_is_one_line_on_standard_error_and_status_2(self):
        casi = [(["--bogus"], "opzione sconosciuta '--bogus'"),
                (["-x"], "opzione sconosciuta '-x'"),
                (["r.txt", "altra.txt"], "troppi argomenti"),
                (["--cerca", "Rossi"], "troppo pochi argomenti"),
                (["--mutt"], "manca il valore di '--mutt'"),
                (["--esporta", "pdf", "r.txt"], "formato sconosciuto 'pdf'"),
                (["--help", "r.txt"], "troppi argomenti"),
                (["--cerca", "a", "--esporta", "csv", "r.txt"], "non si usa insieme")]
        self.svuota(r_txt=self.LIBRO)
        for argomenti, problema in casi:
            with self.subTest(argomenti=argomenti):
                out, err, rc = self.esegui("e", argomenti=argomenti)
                self.assertEqual((out, rc), ("", 2))
                self.assertRegex(err, r"\Arubrica: [^\n]*%s[^\n]*'rubrica --help'\n\Z"
                                 % re.escape(problema))
        self.assertEqual(self.contenuti(), {"r.txt": come_windows(self.LIBRO)})

    def test_cerca_prints_the_matches_as_c_does_and_the_count(self):
        self.svuota(r_txt=self.LIBRO)
        # As the 'c' command shows them, in list order with their positions.
        _, _, schermo = self.esegui(".ci\n.e", argomenti=["r.txt"])[0].partition(RICHIESTA_CERCA)
        trovati = schermo[:schermo.index("\n\tContatti trovati : 2")]
        self.assertEqual(trovati, "\n\tn.0" + scheda("Luca", "Bianchi", "02 111", "luca@b.it") + "\n"
                         + "\n\tn.2" + scheda("Mario", "Rossi", "06 555", "mario@rossi.it") + "\n")
        self.sessione("", trovati + "\n\tContatti trovati : 2\n", argomenti=["--cerca", "i", "r.txt"])
        # Case-sensitive, and a search that finds nothing ends with status 1.
        self.sessione("", "\n\tn.2" + scheda("Mario", "Rossi", "06 555", "mario@rossi.it")
                      + "\n\n\tContatti trovati : 1\n", argomenti=["--cerca", "Rossi", "r.txt"])
        self.sessione("", "\n\tContatti trovati : 0\n", stato=1,
                      argomenti=["--cerca", "ROSSi", "r.txt"])

    def test_mutt_ignores_case_and_counts_the_lines_it_prints(self):
        def u(t):  # a text's UTF-8 bytes, as the stories carry bytes
            return t.encode("utf-8").decode("latin-1")
        self.svuota(r_txt=self.LIBRO + riga("Nico", "Tab\tbi", "5", "n@x.it")
                    + riga("Eva", "Esc\x1b[2J", "1\x7f", "e\x07v@x.it"))
        casi = [("ros", 0, "Trovati 1 contatti\nmario@rossi.it\tMario Rossi\t06 555\n"),
                ("B.IT", 0, "Trovati 1 contatti\nluca@b.it\tLuca Bianchi\t02 111\n"),
                ("ROSSINI", 1, "Trovati 0 contatti\n"),  # matched, but with no e-mail
                ("tab", 0, "Trovati 1 contatti\nn@x.it\tNico Tab bi\t5\n"),
                ("esc", 0, "Trovati 1 contatti\ne^Gv@x.it\tEva Esc^[[2J\t1^?\n"),
                ("zzz", 1, "Trovati 0 contatti\n")]
        if not WINDOWS:
            # Arguments reach a Windows program in the console's code page, not in UTF-8.
            self.scrivi("r.txt", self.leggi("r.txt") + u(
                riga("Hans", "Müller", "7", "h@m.de") + riga("Éric", "Dupont", "8", "e@d.fr")
                + riga("Иван", "Иванов", "9", "i@i.ru")))
            casi += [("MÜLLER", 0, u("Trovati 1 contatti\nh@m.de\tHans Müller\t7\n")),
                     ("éric", 0, u("Trovati 1 contatti\ne@d.fr\tÉric Dupont\t8\n")),
                     ("иванов", 0, u("Trovati 1 contatti\ni@i.ru\tИван Иванов\t9\n"))]
        for testo_cercato, stato, atteso in casi:
            with self.subTest(testo=testo_cercato):
                self.sessione("", atteso, stato=stato,
                              argomenti=["--mutt", testo_cercato, "r.txt"])

    def test_mutt_finds_every_word_in_any_order_without_accents_one_line_per_address(self):
        def u(t):  # a text's UTF-8 bytes, as the stories carry bytes
            return t.encode("utf-8").decode("latin-1")
        self.svuota(r_txt=u(riga("Maria Grazia", "Dell'Orto", "06 1234567", "mg@casa.it; mg@lavoro.it")
                            + riga("Niccolò", "Verdi", "0176 12345678", "n@x.it")
                            + riga("Hans", "Mu\u0308ller", "7", "h@m.de,hans@m.de")
                            + riga("Mario", "Rossi", "02 1, 333 2", "mario@rossi.it")
                            + riga("Paola", "Bianchi", "3", " ")))
        grazia = ("mg@casa.it\tMaria Grazia Dell'Orto\t06 1234567\n"
                  "mg@lavoro.it\tMaria Grazia Dell'Orto\t06 1234567\n")
        muller = u("h@m.de\tHans Mu\u0308ller\t7\nhans@m.de\tHans Mu\u0308ller\t7\n")
        casi = [("grazia dell", 0, "Trovati 2 contatti\n" + grazia),
                ("lavoro", 0, "Trovati 2 contatti\n" + grazia),  # every address of the contact
                ("niccolo", 0, u("Trovati 1 contatti\nn@x.it\tNiccolò Verdi\t0176 12345678\n")),
                ("muller", 0, "Trovati 2 contatti\n" + muller),
                ("rossi mario", 0, "Trovati 1 contatti\nmario@rossi.it\tMario Rossi\t02 1, 333 2\n"),
                ("333 ROSSI", 0, "Trovati 1 contatti\nmario@rossi.it\tMario Rossi\t02 1, 333 2\n"),
                ("bianchi", 1, "Trovati 0 contatti\n"),  # a blank is no address
                ("grazia verdi", 1, "Trovati 0 contatti\n"),
                ("casa.it;", 1, "Trovati 0 contatti\n")]  # never across two addresses
        if not WINDOWS:
            # Arguments reach a Windows program in the console's code page, not in UTF-8.
            casi += [("MÜLLER", 0, "Trovati 2 contatti\n" + muller),
                     ("mu\u0308ller", 0, "Trovati 2 contatti\n" + muller),
                     ("NICCOLÒ", 0, u("Trovati 1 contatti\nn@x.it\tNiccolò Verdi\t0176 12345678\n"))]
        for testo_cercato, stato, atteso in casi:
            with self.subTest(testo=testo_cercato):
                self.sessione("", atteso, stato=stato,
                              argomenti=["--mutt", testo_cercato, "r.txt"])

    def test_cerca_ignora_forgives_case_accents_order_and_how_a_number_is_written(self):
        def u(t):
            return t.encode("utf-8").decode("latin-1")
        self.svuota(r_txt=u(riga("Mario", "Rossi", "0176 12345678", "mario@rossi.it")
                            + riga("Niccolò", "Dell'Orto", "+39 06 1234567", "")
                            + riga("Anna", "Verdi", "02 1111, 0039 333 7654321", "a@v.it")))
        mario = "\n\tn.1" + scheda("Mario", "Rossi", "0176 12345678", "mario@rossi.it") + "\n"
        niccolo = "\n\tn.0" + u(scheda("Niccolò", "Dell'Orto", "+39 06 1234567", "")) + "\n"
        anna = "\n\tn.2" + scheda("Anna", "Verdi", "02 1111, 0039 333 7654321", "a@v.it") + "\n"
        def trovati(*schede):
            return "".join(schede) + "\n\tContatti trovati : %d\n" % len(schede)
        casi = [(["-i", "rossi mario"], 0, trovati(mario)),
                (["--ignora", "ORTO niccolo"], 0, trovati(niccolo)),
                (["-i", "017612345678"], 0, trovati(mario)),
                (["-i", "(0176) 123-45"], 0, trovati(mario)),
                (["-i", "06 1234567"], 0, trovati(niccolo)),
                (["-i", "0039 06/1234567"], 0, trovati(niccolo)),
                (["-i", "+39 3337654321"], 0, trovati(anna)),
                (["-i", "11110"], 1, trovati()),  # never across two numbers
                (["rossi mario"], 1, trovati()),  # without -i, as 'c'
                (["niccolo"], 1, trovati())]
        for argomenti, stato, atteso in casi:
            with self.subTest(argomenti=argomenti):
                self.sessione("", atteso, stato=stato, argomenti=["--cerca"] + argomenti + ["r.txt"])

    def test_a_book_that_cannot_be_read_is_reported_with_status_1(self):
        casi = [("manca.txt", "Errore durante l'apertura del file!!"),
                ("rotta.txt", "file non compatibile!!")]
        forme = [["--cerca", "a"], ["--mutt", "a"], ["--esporta", "csv"], ["--esporta", "xml"],
                 ["--esporta", "vcard"]]
        # The book starts in order: an export that writes as it reads must still write nothing,
        # to a file or to standard output.
        for nome, errore in casi:
            for forma in forme:
                for uscita in ([["f"], []] if forma[0] == "--esporta" else [[]]):
                    with self.subTest(nome=nome, forma=forma, uscita=uscita):
                        self.svuota(rotta_txt="a;b;c;d\nrotta\n")
                        self.sessione("", "", stato=1, errori="rubrica: '%s': %s\n" % (nome, errore),
                                      argomenti=forma + [nome] + uscita)
                        self.assertEqual(self.contenuti(),
                                         {"rotta.txt": come_windows("a;b;c;d\nrotta\n")})

    def test_importa_adds_new_contacts_sorted_and_reports(self):
        schede = ("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rossi;Mario;;;\r\nFN:Mario Rossi\r\n"
                  "TEL;TYPE=CELL:06 555\r\nTEL;TYPE=HOME:06 556\r\nEMAIL:mario@rossi.it\r\n"
                  "END:VCARD\r\n"
                  "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Verdi;Anna;;;\r\nEMAIL:anna@v.it\r\nEND:VCARD\r\n"
                  "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:nessun dato\r\nEND:VCARD\r\n")
        altre = ("BEGIN:VCARD\nVERSION:2.1\nN:Verdi;Anna\nEMAIL:anna@v.it\nEND:VCARD\n"
                 "BEGIN:VCARD\nVERSION:2.1\nN:Bianchi;Luca\nTEL:02 111\nEND:VCARD\n")
        self.svuota(r_txt=self.LIBRO)
        with open(self.percorso("a.vcf"), "wb") as f:
            f.write(schede.encode())
        with open(self.percorso("b.vcf"), "wb") as f:
            f.write(altre.encode())
        # Mario Rossi's card has a number more than the book's Mario Rossi, so it is another;
        # Anna Verdi comes twice; Luca Bianchi's card has no e-mail, so it is not the book's
        # Luca Bianchi.
        self.sessione("", "Importati 3 contatti in 'r.txt' (1 gia' presenti, 1 senza dati)\n",
                      argomenti=["--importa", "a.vcf", "b.vcf", "r.txt"])
        libro = (riga("Luca", "Bianchi", "02 111", "") + riga("Luca", "Bianchi", "02 111", "luca@b.it")
                 + riga("Anna", "ROSSINI", "3", "") + riga("Mario", "Rossi", "06 555, 06 556", "mario@rossi.it")
                 + riga("Mario", "Rossi", "06 555", "mario@rossi.it")
                 + riga("Anna", "Verdi", "", "anna@v.it"))
        self.assertFile("r.txt", libro)
        # The same files again add nothing, and the book is not rewritten.
        os.chmod(self.percorso("r.txt"), 0o444)
        self.sessione("", "Importati 0 contatti in 'r.txt' (4 gia' presenti, 1 senza dati)\n",
                      argomenti=["--importa", "b.vcf", "a.vcf", "r.txt"])
        os.chmod(self.percorso("r.txt"), 0o644)
        self.assertFile("r.txt", libro)
        # A book that is not there is made, with the contacts in order.
        self.sessione("", "Importati 2 contatti in 'nuova.txt' (0 gia' presenti, 0 senza dati)\n",
                      argomenti=["--importa", "--", "b.vcf", "nuova.txt"])
        self.assertFile("nuova.txt", riga("Luca", "Bianchi", "02 111", "")
                        + riga("Anna", "Verdi", "", "anna@v.it"))
        self.assertEqual(self.file_nascosti(), [])

    @solo_posix("ulimit -v")
    def test_every_form_short_of_memory_says_so_with_status_1_and_leaves_every_file(self):
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("a sanitized build needs more address space than it limits: NOT tested")
        # One 16 MB field: the book loads in a little more than that, and each form then
        # needs a few copies of it, so that under each limit below a form either runs out
        # of memory after its files are open, or ends well.
        grosso = riga("Anna", "Verdi", "3", "x" * 16000000) + riga("Luca", "Bianchi", "2", "l@b")
        scheda_vcf = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Zeta;Ugo;;;\r\nEND:VCARD\r\n"
        forme = [["--importa", "a.vcf", "r"], ["--esporta", "csv", "r", "vecchio"],
                 ["--esporta", "xml", "r", "vecchio"], ["--esporta", "vcard", "r", "vecchio"],
                 ["--esporta", "vcard", "r"], ["--cerca", "Verdi", "r"], ["--mutt", "Verdi", "r"]]
        for forma in forme:
            esaurita = 0
            for limite in range(30000, 100001, 10000):
                with self.subTest(forma=forma, limite=limite):
                    self.svuota(r=grosso, vecchio="vecchio\n", a_vcf=scheda_vcf)
                    prima = self.contenuti()
                    _, err, rc = self.esegui_grezzo(
                        "", prima=["sh", "-c", 'ulimit -v %d && exec "$@"' % limite, "sh"],
                        argomenti=forma)
                    self.assertIn(rc, (0, 1), err[-300:])
                    if err == "rubrica: memoria esaurita\n":
                        esaurita += 1
                        self.assertEqual(rc, 1)
                        self.assertEqual(self.contenuti(), prima)  # no temporary file either
                    elif rc == 1:  # the load itself, or nothing found
                        self.assertIn(err, ("", "rubrica: 'r': Errore durante l'apertura del file!!\n"))
            self.assertGreater(esaurita, 0, "%s never ran out of memory: move the limits" % forma)

    @solo_posix("permission bits and the umask")
    def test_a_book_made_by_importa_gets_the_mode_n_gives_and_a_copy_stays_private(self):
        with open(self.percorso("a.vcf"), "wb") as f:
            f.write(b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Verdi;Anna;;;\r\nEND:VCARD\r\n")
        for maschera, modo in (("022", 0o644), ("027", 0o640), ("077", 0o600)):
            with self.subTest(umask=maschera):
                umask = ["sh", "-c", 'umask %s && exec "$@"' % maschera, "sh"]
                for nome in ("importata", "creata", "creata.save"):
                    if os.path.exists(self.percorso(nome)):
                        os.remove(self.percorso(nome))
                _, _, rc = self.esegui("", prima=umask, argomenti=["--importa", "a.vcf", "importata"])
                self.assertEqual(rc, 0)
                _, _, rc = self.esegui("ncreata\ns." + nuovo("N", "C", "T", "E"), prima=umask)
                self.assertEqual(rc, 1)  # input ended with a change: the emergency copy
                modi = [stat.S_IMODE(os.stat(self.percorso(n)).st_mode)
                        for n in ("importata", "creata", "creata.save")]
                self.assertEqual(modi, [modo, modo, 0o600])

    def test_importa_refuses_a_last_operand_that_is_a_file_to_import(self):
        # The operands the wrong way round: the spreadsheet or the cards would be rewritten
        # as a book. A book whose first line is a contact is imported into as ever.
        vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Verdi;Anna;;;\r\nEND:VCARD\r\n"
        casi = {"foglio.csv": "Nome,Cognome,Telefono\nMario,Rossi,06\n",
                "punto.csv": "Nome;Cognome;Telefono;Email\nMario;Rossi;06;m@r.it\n",
                "schede.vcf": vcard}
        for nome, contenuto in casi.items():
            with self.subTest(nome=nome):
                self.svuota(r_txt=self.LIBRO, a_vcf=vcard, **{nome.replace(".", "_"): contenuto})
                prima = self.contenuti()
                self.sessione("", "", stato=2,
                              errori="rubrica: '%s': e' un file da importare, non una rubrica: la "
                                     "rubrica va scritta per ultima\n" % nome,
                              argomenti=["--importa", "r.txt", nome])
                self.assertEqual(self.contenuti(), prima)
        self.svuota(r_txt=riga("Telefono", "", "", "") + self.LIBRO, a_vcf=vcard)
        self.sessione("", importati(1, "r.txt", 0, 0), argomenti=["--importa", "a.vcf", "r.txt"])

    @solo_posix("strace")
    def test_importa_waits_for_a_save_between_its_check_and_its_rename(self):
        # The menu's save is held at its rename by strace, past its check that the book is
        # unchanged; --importa writes the book then. Without the lock, the menu's rename
        # landed over the import, whose contact was lost.
        if shutil.which("strace") is None:
            self.skipTest("strace missing: NOT tested")
        self.svuota(r_txt=self.LIBRO,
                    a_vcf="BEGIN:VCARD\r\nVERSION:3.0\r\nN:Verdi;Anna;;;\r\nEND:VCARD\r\n")
        env = self.ambiente()
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        menu_ = subprocess.Popen(
            ["strace", "-f", "-o", "/dev/null", "-e", "trace=rename", "-e",
             "inject=rename:delay_enter=2s:when=1"] + self.comando(),
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            cwd=self.cartella, env=env)
        self.addCleanup(lambda: menu_.poll() is None and menu_.kill())
        menu_.stdin.write(self.digitati(apri("r.txt") + nuovo("Ugo", "Neri", "9", "u@n") + "s.e"))
        menu_.stdin.close()
        fine = time.monotonic() + 30
        while not [n for n in os.listdir(self.cartella) if n.startswith(".rubrica-")]:
            self.assertLess(time.monotonic(), fine, "the save never started")
            self.assertIsNone(menu_.poll(), "the menu ended before its save")
            time.sleep(0.01)
        self.sessione("", importati(1, "r.txt", 0, 0), argomenti=["--importa", "a.vcf", "r.txt"])
        self.assertEqual(menu_.wait(60), 0)
        self.assertFile("r.txt", riga("Luca", "Bianchi", "02 111", "luca@b.it")
                        + riga("Ugo", "Neri", "9", "u@n") + riga("Anna", "ROSSINI", "3", "")
                        + riga("Mario", "Rossi", "06 555", "mario@rossi.it")
                        + riga("Anna", "Verdi", "", ""))
        self.assertEqual(self.file_nascosti(), [])

    def test_importa_that_fails_leaves_the_book_as_it_was(self):
        buona = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Verdi;Anna;;;\r\nEND:VCARD\r\n"
        casi = [("manca.vcf", "r.txt", "'manca.vcf': Errore durante l'apertura del file!!"),
                ("vuota.vcf", "r.txt", "'vuota.vcf': riga 1: formato sconosciuto"),
                ("buona.vcf", "rotta.txt", "'rotta.txt': file non compatibile!!"),
                ("vuota.vcf", "nuova.txt", "'vuota.vcf': riga 1: formato sconosciuto"),
                ("buona.vcf", os.path.join("manca", "nuova.txt"),
                 "'%s': Errore durante la creazione del file!!" % os.path.join("manca", "nuova.txt"))]
        for vcard, libro, errore in casi:
            with self.subTest(vcard=vcard, libro=libro):
                self.svuota(r_txt=self.LIBRO, rotta_txt="a;b\n", vuota_vcf="VERSION:3.0\nN:a;b\n",
                            buona_vcf=buona)
                prima = self.contenuti()
                out, err, rc = self.esegui("", argomenti=["--importa", "buona.vcf", vcard, libro])
                self.assertEqual((out, rc), ("", 1))
                self.assertRegex(err, r"\Arubrica: %s[^\n]*\n\Z" % re.escape(errore))
                self.assertEqual(self.contenuti(), prima)

    def test_esporta_writes_what_w_and_x_write_to_standard_output_or_a_file(self):
        self.svuota(r_txt=self.LIBRO + riga("Zoe", "<&>", "1", "z@x.it"))
        self.esegui(apri("r.txt") + "w.x.e")
        self.assertEqual(len(self.aperti(2)), 2)
        attesi = {"csv": self.leggi("r.csv"), "xml": self.leggi("r.xml")}
        os.remove(self.registro)
        for formato, atteso in attesi.items():
            with self.subTest(formato=formato):
                for uscita in ([], ["-"]):
                    self.assertEqual(self.esegui_grezzo("", argomenti=["--esporta", formato, "r.txt"]
                                                        + uscita), (atteso, "", 0))
                self.scrivi("fuori", "vecchio\n")
                self.sessione("", "", argomenti=["--esporta", formato, "r.txt", "fuori"])
                self.assertEqual(self.leggi("fuori"), atteso)
                self.sessione("", "", argomenti=["--esporta", formato, "--", "r.txt", "-nuovo"])
                self.assertEqual(self.leggi("-nuovo"), atteso)
        # vCard keeps its CR LF line ends on every platform, to standard output as to a file.
        vcard, err, rc = self.esegui_grezzo("", argomenti=["--esporta", "vcard", "r.txt"])
        self.assertEqual((err, rc), ("", 0))
        self.sessione("", "", argomenti=["--esporta", "vcard", "r.txt", "r.vcf"])
        self.assertEqual(self.leggi("r.vcf"), vcard)
        self.assertEqual(vcard.count("BEGIN:VCARD\r\nVERSION:3.0\r\n"), 4)
        self.assertNotRegex(vcard, "\r\r|(?<!\r)\n")
        self.assertIn("\r\nN:<&>;Zoe;;;\r\nFN:Zoe <&>\r\nTEL:1\r\n", vcard)
        # Imported into an empty book, the export gives the same book back.
        self.sessione("", "Importati 4 contatti in 'copia.txt' (0 gia' presenti, 0 senza dati)\n",
                      argomenti=["--importa", "r.vcf", "copia.txt"])
        self.assertEqual(self.leggi("copia.txt"), attesi["csv"])
        # That book is in order, as the program writes every book: it is exported as it is
        # read, and the exports are the same.
        for formato, atteso in list(attesi.items()) + [("vcard", vcard)]:
            with self.subTest(formato=formato, libro="copia.txt"):
                self.assertEqual(self.esegui_grezzo("", argomenti=["--esporta", formato, "copia.txt"]),
                                 (atteso, "", 0))
                self.sessione("", "", argomenti=["--esporta", formato, "copia.txt", "fuori"])
                self.assertEqual(self.leggi("fuori"), atteso)
        os.remove(self.percorso("fuori"))
        # Written in place by rename: no temporary file left, and nothing handed to an opener.
        self.assertEqual(self.file_nascosti(), [])
        time.sleep(0.5)
        self.assertFalse(os.path.exists(self.registro))

    def test_esporta_csv_of_a_large_book_gives_the_list_s_lines_in_its_order(self):
        # Large enough to be walked in two halves at once: runs of equal keys all along, one
        # of them across the middle; then a line with a CR late in it, which the list reads
        # without; then a key out of order right after the middle, which goes through the list.
        righe = ["nome;%07d;%d;indirizzo@esempio.it\n" % (1000000 + i // 3, i)
                 for i in range(240000)]
        meta = len(righe) // 2 - len(righe) // 2 % 3 + 1
        con_cr = righe[:]
        con_cr[-1000] = con_cr[-1000].replace("\n", "\r\n")
        fuori_ordine = righe[:]
        fuori_ordine[meta] = "nome;0000000;x;\n"
        for libro in (righe, con_cr, fuori_ordine):
            with self.subTest(righe=libro[meta][:20], cr=libro is con_cr):
                self.svuota(r_txt="".join(libro))
                # The list's order: by surname, then first name, equal keys in reverse
                # reading order; a CR before a line end dropped.
                chiave = lambda r: (r[1].split(";")[1], r[1].split(";")[0], -r[0])
                attesa = "".join(r.replace("\r\n", "\n") for _, r in
                                 sorted(enumerate(libro), key=chiave))
                self.sessione("", "", argomenti=["--esporta", "csv", "r.txt", "r.csv"])
                self.assertTrue(self.leggi("r.csv") == come_windows(attesa))
                self.assertEqual(self.file_nascosti(), [])

    def test_esporta_never_writes_over_the_book_and_reports_a_failed_write(self):
        libro = come_windows(self.LIBRO)
        casi = [("csv", "r.txt", "CSV"), ("xml", os.path.join(".", "r.txt"), "XML"),
                ("vcard", "r.txt", "vCard"),
                ("csv", os.path.join("manca", "f.csv"), "CSV")]
        for formato, destinazione, nome in casi:
            with self.subTest(destinazione=destinazione):
                self.svuota(r_txt=self.LIBRO)
                out, err, rc = self.esegui("", argomenti=["--esporta", formato, "r.txt", destinazione])
                self.assertEqual((out, rc), ("", 1))
                self.assertRegex(err, r"\Arubrica: '%s': errore durante la creazione del file %s"
                                 r"[^\n]*\n\Z" % (re.escape(destinazione), nome))
                self.assertEqual(self.contenuti(), {"r.txt": libro})


def vcard_per_vobject(dati):
    """What vobject, a real vCard reader, reads in the bytes `dati`: for each card the family
    and given names, FN, the values of TEL, EMAIL and UID, and the parameters of each TEL and
    of each EMAIL. vobject is the Debian package
    python3-vobject; the interpreter running the stories may be another Python, so the
    reading runs in the first of the two that has it."""
    codice = ("import json, sys, vobject\n"
              "schede = []\n"
              "for c in vobject.readComponents(sys.stdin.buffer.read().decode('utf-8')):\n"
              "    v = lambda nome: [p.value for p in c.contents.get(nome, [])]\n"
              "    schede.append([c.n.value.family, c.n.value.given, c.fn.value,"
              " v('tel'), v('email'), v('uid'),"
              " [p.params for p in c.contents.get('tel', [])],"
              " [p.params for p in c.contents.get('email', [])]])\n"
              "print(json.dumps(schede))\n")
    for interprete in (sys.executable, "/usr/bin/python3"):
        if not os.path.exists(interprete):
            continue
        esito = subprocess.run([interprete, "-c", codice], input=dati, capture_output=True)
        if esito.returncode == 0:
            return json.loads(esito.stdout)
        if b"No module named 'vobject'" not in esito.stderr:
            raise AssertionError("vobject refused the cards:\n" + esito.stderr.decode())
    raise AssertionError("vobject is missing: install python3-vobject")


# Cards written for the stories in the shapes phones and mail programs export them.
TELEFONO_21 = (
    b"BEGIN:VCARD\r\nVERSION:2.1\r\n"
    b"N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=4E=69=63=63=6F=6C=C3=B2;=47=69=6F=73=75=C3=A8;;;\r\n"
    b"FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=47=69=6F=73=75=C3=A8=20=4E=69=63=63=6F=6C=C3=B2\r\n"
    b"TEL;CELL:+39 333 1234567\r\nTEL;HOME;VOICE;PREF:06 1234567\r\n"
    b"PHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQN\r\n"
    + b"QkVHSU5WQ0FSRApGTjpGYWxzbwpURUw6OTk5Cg==\r\n" * 2000 + b"\r\n"
    b"END:VCARD\r\n"
    b"BEGIN:VCARD\r\nVERSION:2.1\r\n"
    b"N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Fran=E7ois;Andr=E9;;;\r\n"
    b"TEL;WORK;VOICE:+33 1 23 45 67 89\r\nEMAIL;INTERNET:andre@esempio.fr\r\n"
    b"NOTE;ENCODING=QUOTED-PRINTABLE:prima riga=0D=0Aseconda=\r\nriga\r\n"
    b"END:VCARD\r\n")
ESPORTAZIONE_30 = (
    b"BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Esempio//Posta//IT\r\n"
    b"N:Verdi;Giuseppe;Fortunino Francesco;;\r\nFN:Giuseppe Verdi\r\nORG:Teatro alla Scala;\r\n"
    b"item1.EMAIL;type=INTERNET;type=HOME:giuseppe@casa.it\r\nitem1.X-ABLabel:casa\r\n"
    b"item2.EMAIL;type=INTERNET;type=WORK;type=pref:g.verdi@scala.it\r\n"
    b"TEL;type=CELL;type=VOICE:+39 333 000 1111\r\n"
    b"TEL;type=WORK;type=VOICE;type=pref:+39 02 7200 3744\r\nTEL;TYPE=HOME,FAX:+39 02 000\r\n"
    b"PHOTO;ENCODING=b;TYPE=JPEG:" + b"\r\n ".join([b"Q" * 74] * 5000) + b"\r\n"
    b"NOTE:Compositore\\, \"Va' pensiero\"\\nseconda riga\r\nEND:VCARD\r\n")
SCHEDA_40 = (
    b"BEGIN:VCARD\nVERSION:4.0\nFN:Dott. Anna Ferrari\nN:Ferrari;Anna;;Dott.;\n"
    b"TEL;VALUE=uri;TYPE=\"voice,home\":tel:+39-06-555-0100\n"
    b"TEL;VALUE=uri;PREF=1;TYPE=\"voice,cell\":tel:+39-333-555-0101\n"
    b"EMAIL;TYPE=work:anna.ferrari@lavoro.it\nEMAIL;PREF=2:anna@casa.it\n"
    b"PHOTO:data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\n"
    b"END:VCARD\n")
AZIENDA = (
    b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Pizzeria Da Michele\r\nORG:Pizzeria Da Michele\r\n"
    b"TEL;TYPE=WORK:081 553 9204\r\nEND:VCARD\r\n"
    b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:\r\nNOTE:una scheda senza dati\r\nEND:VCARD\r\n")
# What the four files give the book, in the book's order: every number and address, the
# preferred first, else a mobile.
DA_IMPORTARE = [("Pizzeria Da Michele", "", "081 553 9204", ""),
                ("Ferrari", "Anna", "+39-333-555-0101, +39-06-555-0100",
                 "anna@casa.it, anna.ferrari@lavoro.it"),
                ("Fran\xc3\xa7ois", "Andr\xc3\xa9", "+33 1 23 45 67 89", "andre@esempio.fr"),
                ("Niccol\xc3\xb2", "Giosu\xc3\xa8", "06 1234567, +39 333 1234567", ""),
                ("Verdi", "Giuseppe", "+39 02 7200 3744, +39 333 000 1111, +39 02 000",
                 "g.verdi@scala.it, giuseppe@casa.it")]


def importati(n, nome, presenti, senza_dati):
    return "Importati %d contatti in '%s' (%d gia' presenti, %d senza dati)\n" % (
        n, nome, presenti, senza_dati)


class VCard(Storia):
    """vCard through the command line: the export read by a real vCard reader, the import of
    cards shaped as phones and mail programs write them, and the round trip."""

    LIBRO = (riga("Mario", "Rossi", "+39 06 555", "mario@rossi.it")
             + riga("Anna, Maria", "De Luca\\Bianchi", "02,111", "")
             + riga("Niccol\xc3\xb2", "\xc3\x88 lungo " + "x" * 80, "", "n@x.it")
             + riga("", "", "+39 333", "")
             + riga("", "", "", "solo@posta.it"))

    def righe_libro(self, nome):
        return sorted(self.leggi(nome).replace("\r\n", "\n").splitlines())

    def test_export_is_crlf_folded_utf8_that_vobject_reads(self):
        self.scrivi("r.txt", self.LIBRO)
        out, err, rc = self.esegui_grezzo("", argomenti=["--esporta", "vcard", "r.txt"])
        self.assertEqual((err, rc), ("", 0))
        # Every line ends in CR LF and none passes 75 bytes.
        self.assertTrue(out.endswith("\r\n"))
        for linea in out[:-2].split("\r\n"):
            self.assertNotRegex(linea, "[\r\n]")
            self.assertLessEqual(len(linea), 75, linea)
        # The cards come in the list's order; which card is which is what counts here.
        schede = vcard_per_vobject(out.encode("latin-1"))
        # Each card has one UID in UUID form, its own, and its telephone no type: other
        # address books drop a card without a UID or a telephone typed VOICE.
        uid = [scheda.pop(5) for scheda in schede]
        for valori in uid:
            self.assertEqual(len(valori), 1)
            self.assertRegex(valori[0], r"\A[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                             r"[0-9a-f]{12}\Z")
        self.assertEqual(len(set(v[0] for v in uid)), 5)
        self.assertEqual([scheda.pop(5) for scheda in schede],
                         [[{}] if scheda[3] else [] for scheda in schede])
        self.assertEqual([scheda.pop(5) for scheda in schede],
                         [[{"TYPE": ["INTERNET"]}] if scheda[4] else [] for scheda in schede])
        lungo = "\u00c8 lungo " + "x" * 80
        self.assertEqual(sorted(schede), sorted([
            ["Rossi", "Mario", "Mario Rossi", ["+39 06 555"], ["mario@rossi.it"]],
            ["De Luca\\Bianchi", "Anna, Maria", "Anna, Maria De Luca\\Bianchi", ["02,111"], []],
            [lungo, "Niccol\u00f2", "Niccol\u00f2 " + lungo, [], ["n@x.it"]],
            ["", "", "+39 333", ["+39 333"], []],
            ["", "", "solo@posta.it", [], ["solo@posta.it"]],
        ]))
        # The same UID for the same contact on every export, whatever else the book holds;
        # a contact changed is another.
        self.scrivi("r.txt", riga("Mario", "Rossi", "+39 06 555", "mario@rossi.it")
                    + riga("Mario", "Rossi", "+39 06 556", "mario@rossi.it"))
        out, err, rc = self.esegui_grezzo("", argomenti=["--esporta", "vcard", "r.txt"])
        altri = {scheda[3][0]: scheda[5][0] for scheda in vcard_per_vobject(out.encode("latin-1"))}
        self.assertIn(altri["+39 06 555"], [v[0] for v in uid])
        self.assertNotIn(altri["+39 06 556"], [v[0] for v in uid])

    def test_lists_go_out_a_property_per_value_and_come_back_as_the_same_lines(self):
        paola = riga("Paola", "Verdi", "+39 02 1, 333 1234567", "paola@casa.it, paola@lavoro.it")
        libro = (paola + riga("Ugo", "Neri", "06 1,2, 06 3", " ugo@x.it ; UGO@y.it")
                 + riga("", "", "333 1, 333 2", "") + riga("Rita", "Bo", " ", " "))
        self.scrivi("r.txt", libro)
        out, err, rc = self.esegui_grezzo("", argomenti=["--esporta", "vcard", "r.txt"])
        self.assertEqual((err, rc), ("", 0))
        # vobject finds each number and each address a property of its own, the first of
        # several marked preferred; a blank field is none.
        schede = vcard_per_vobject(out.encode("latin-1"))
        pref = {"TYPE": ["pref"]}
        self.assertEqual(sorted([s[:5] + s[6:] for s in schede]), sorted([
            ["Verdi", "Paola", "Paola Verdi", ["+39 02 1", "333 1234567"],
             ["paola@casa.it", "paola@lavoro.it"], [pref, {}], [{"TYPE": ["INTERNET", "pref"]}, {"TYPE": ["INTERNET"]}]],
            ["Neri", "Ugo", "Ugo Neri", ["06 1,2", "06 3"], ["ugo@x.it", "UGO@y.it"], [pref, {}],
             [{"TYPE": ["INTERNET", "pref"]}, {"TYPE": ["INTERNET"]}]],
            ["", "", "333 1", ["333 1", "333 2"], [], [pref, {}], []],
            ["Bo", "Rita", "Rita Bo", [], [], [], []],
        ]))
        # The UID is still the one of the line as it stands.
        spazio = uuid.UUID("ccc82f6a-0573-4f4a-8770-df150c6bf76c")
        attesi = {str(uuid.uuid5(spazio, linea)) for linea in libro.rstrip("\n").split("\n")}
        self.assertEqual({s[5][0] for s in schede}, attesi)
        # Imported back: the same lines, each list joined by ", "; into the book itself,
        # every card is a contact already there, whatever the separators.
        self.scrivi("r.vcf", out.encode("latin-1"))
        self.sessione("", importati(4, "copia.txt", 0, 0), argomenti=["--importa", "r.vcf", "copia.txt"])
        self.assertEqual(self.righe_libro("copia.txt"), sorted([
            paola.rstrip("\n"), "Ugo;Neri;06 1,2, 06 3;ugo@x.it, UGO@y.it", ";;333 1, 333 2;", "Rita;Bo;;"]))
        prima = self.leggi("r.txt")
        self.sessione("", importati(0, "r.txt", 4, 0), argomenti=["--importa", "r.vcf", "r.txt"])
        self.assertEqual(self.leggi("r.txt"), prima)

    @unittest.skipUnless(shutil.which("abook"), "abook is not installed (prepara.sh test)")
    def test_the_export_read_by_another_address_book(self):
        # abook reads every address of a card, each from a property of its own. Of numbers it
        # keeps one a kind, and none typed as preferred alone: its own limit, not shown here.
        self.scrivi("r.txt", riga("Paola", "Verdi", "+39 02 1, 333 1", "paola@casa.it;paola@lavoro.it, p@x.it"))
        self.sessione("", "", argomenti=["--esporta", "vcard", "r.txt", "r.vcf"])
        esito = subprocess.run(["abook", "--convert", "--informat", "vcard", "--infile", "r.vcf",
                                "--outformat", "abook"], cwd=self.cartella, capture_output=True,
                               env=dict(os.environ, HOME=self.cartella), timeout=60, check=True)
        voci = [l for l in esito.stdout.decode().splitlines() if l.startswith(("name=", "email="))]
        self.assertEqual(voci, ["name=Paola Verdi", "email=paola@casa.it,paola@lavoro.it,p@x.it"])

    def test_import_takes_every_value_once_and_leaves_groups_out(self):
        schede = (
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Verdi;Paola;;;\r\nTEL;TYPE=HOME:+39 02 1\r\n"
            "TEL;TYPE=CELL:333 1234567\r\nTEL:02-1\r\nitem1.EMAIL;TYPE=INTERNET:paola@casa.it\r\n"
            "EMAIL;TYPE=INTERNET,pref:paola@lavoro.it\r\nEMAIL:Paola@Casa.it\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Famiglia\r\nN:Famiglia;;;;\r\n"
            "MEMBER:urn:uuid:03a0e51f-d1aa-4385-8a53-e29025acd8af\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Amici;;;;\r\nFN:Amici\r\n"
            "X-ADDRESSBOOKSERVER-KIND:group\r\n"
            "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:03a0e51f-d1aa-4385-8a53-e29025acd8af\r\nEND:VCARD\r\n")
        self.scrivi("a.vcf", schede.encode())
        # A mobile first, then the others in the card's order, each once; the preferred
        # address first; the two groups are cards without a contact.
        self.scrivi("r.txt", riga("Paola", "Verdi", "02 1", "paola@casa.it"))
        self.sessione("", importati(1, "r.txt", 0, 2), argomenti=["--importa", "a.vcf", "r.txt"])
        riga_nuova = "Paola;Verdi;333 1234567, +39 02 1, 02-1;paola@lavoro.it, paola@casa.it"
        self.assertEqual(self.righe_libro("r.txt"), sorted([riga_nuova, "Paola;Verdi;02 1;paola@casa.it"]))
        # The same contact written otherwise in the book is already there.
        self.scrivi("r.txt", riga("Paola", "Verdi", "3331234567, +39021, 02 1",
                                  "PAOLA@lavoro.it;paola@casa.it"))
        prima = self.leggi("r.txt")
        self.sessione("", importati(0, "r.txt", 1, 2), argomenti=["--importa", "a.vcf", "r.txt"])
        self.assertEqual(self.leggi("r.txt"), prima)

    def test_import_of_real_shaped_cards_and_again_adds_nothing(self):
        file = {"telefono.vcf": TELEFONO_21, "esportazione.vcf": ESPORTAZIONE_30,
                "scheda40.vcf": SCHEDA_40, "azienda.vcf": AZIENDA}
        for nome, dati in file.items():
            self.scrivi(nome, dati)
        argomenti = ["--importa"] + list(file) + ["nuova.txt"]
        # A book that does not exist is created.
        self.sessione("", importati(5, "nuova.txt", 0, 1), argomenti=argomenti)
        attese = sorted(riga(nome, cognome, telefono, email).rstrip("\n")
                        for cognome, nome, telefono, email in DA_IMPORTARE)
        self.assertEqual(self.righe_libro("nuova.txt"), attese)
        prima = self.leggi("nuova.txt")
        self.sessione("", importati(0, "nuova.txt", 5, 1), argomenti=argomenti)
        self.assertEqual(self.leggi("nuova.txt"), prima)

    def test_round_trip_into_an_empty_book_gives_the_same_contacts(self):
        self.scrivi("r.txt", self.LIBRO)
        self.sessione("", "", argomenti=["--esporta", "vcard", "r.txt", "r.vcf"])
        self.sessione("", importati(5, "copia.txt", 0, 0), argomenti=["--importa", "r.vcf", "copia.txt"])
        self.assertEqual(self.righe_libro("copia.txt"), self.righe_libro("r.txt"))
        # Imported into the book it came from, every card is found there already.
        prima = self.leggi("r.txt")
        self.sessione("", importati(0, "r.txt", 5, 0), argomenti=["--importa", "r.vcf", "r.txt"])
        self.assertEqual(self.leggi("r.txt"), prima)


def tabella(colonne, righe, separatore=","):
    """A CSV text as a program writes it: the header, then each row (a dict by column name,
    the columns it lacks empty), quoted where a value needs it, CR LF line ends."""
    uscita = io.StringIO()
    scrittore = csv.writer(uscita, delimiter=separatore, lineterminator="\r\n")
    scrittore.writerow(colonne)
    for r in righe:
        scrittore.writerow([r.get(c, "") for c in colonne])
    return uscita.getvalue()


# The columns of the contact exports of mail services and mail programs, in their order (the
# address columns cut short), with contacts written as those programs would.
GOOGLE = tabella(
    ["First Name", "Middle Name", "Last Name", "Phonetic First Name", "Phonetic Middle Name",
     "Phonetic Last Name", "Name Prefix", "Name Suffix", "Nickname", "File As",
     "Organization Name", "Organization Title", "Organization Department", "Birthday", "Notes",
     "Photo", "Labels", "E-mail 1 - Label", "E-mail 1 - Value", "E-mail 2 - Label",
     "E-mail 2 - Value", "Phone 1 - Label", "Phone 1 - Value", "Phone 2 - Label",
     "Phone 2 - Value", "Address 1 - Label", "Address 1 - Formatted", "Address 1 - Street",
     "Address 1 - City"],
    [{"First Name": "Niccol\u00f2", "Last Name": "Ferri", "Notes": "Note, su\ndue righe",
      "Labels": "* myContacts", "E-mail 1 - Label": "Home", "E-mail 1 - Value": "niccolo@casa.it",
      "E-mail 2 - Label": "* Work", "E-mail 2 - Value": "n.ferri@lavoro.it",
      "Phone 1 - Label": "Home", "Phone 1 - Value": "06 555 1234",
      "Phone 2 - Label": "Mobile", "Phone 2 - Value": "+39 333 111 2222 ::: +39 333 999 8888",
      "Address 1 - Formatted": "Via Roma 1\n00100 Roma", "Address 1 - City": "Roma"},
     {"Organization Name": "Pizzeria Da Michele", "Labels": "* myContacts",
      "Phone 1 - Label": "Work", "Phone 1 - Value": "081 553 9204"}])
OUTLOOK = tabella(
    ["Title", "First Name", "Middle Name", "Last Name", "Suffix", "Company", "Department",
     "Job Title", "Business Street", "Business City", "Business Postal Code",
     "Business Country/Region", "Home Street", "Home City", "Business Fax", "Business Phone",
     "Business Phone 2", "Home Phone", "Home Phone 2", "Mobile Phone", "Other Phone", "Pager",
     "Primary Phone", "Birthday", "E-mail Address", "E-mail Type", "E-mail Display Name",
     "E-mail 2 Address", "E-mail 2 Type", "E-mail 2 Display Name", "Notes"],
    [{"Title": "Dott.", "First Name": "Anna Maria", "Last Name": "De Luca, Bianchi",
      "Company": "ACME S.p.A.", "Business Fax": "02 1235", "Business Phone": "02 1234",
      "Mobile Phone": "347 555 0101", "Primary Phone": "02 1234", "Birthday": "0/0/00",
      "E-mail Address": "anna@acme.it", "E-mail Type": "SMTP",
      "E-mail Display Name": "Anna Maria De Luca (anna@acme.it)"},
     {"Notes": "solo una nota", "Birthday": "0/0/00"}])
THUNDERBIRD = tabella(
    ["First Name", "Last Name", "Display Name", "Nickname", "Primary Email", "Secondary Email",
     "Screen Name", "Work Phone", "Home Phone", "Fax Number", "Pager Number", "Mobile Number",
     "Home Address", "Home City", "Notes"],
    [{"First Name": "J\u00fcrgen", "Last Name": "M\u00fcller", "Display Name": "J\u00fcrgen M\u00fcller",
      "Primary Email": "jm@beispiel.de", "Secondary Email": "j@m.de", "Work Phone": "+49 30 1234"},
     {"Display Name": "Zo\u00eb", "Primary Email": "zoe@esempio.it"}])
YAHOO = tabella(
    ["First", "Middle", "Last", "Nickname", "Email", "Category", "Distribution Lists",
     "Messenger ID", "Home", "Work", "Pager", "Fax", "Mobile", "Other", "Yahoo Phone", "Primary",
     "Alternate Email 1", "Alternate Email 2", "Personal Website", "Business Website", "Title",
     "Company"],
    [{"First": "Fran\u00e7ois", "Last": "Andr\u00e9", "Email": "andre@esempio.fr",
      "Home": "+33 1 23 45 67 89"}])
# A spreadsheet kept by hand, as an Italian spreadsheet program saves it: ";" between the
# cells, a formula guard before a number starting with "+".
FOGLIO = tabella(["Nome", "Cognome", "Societ\u00e0", "Cellulare", "Telefono", "E-mail"],
                 [{"Nome": "Giosu\u00e8", "Cognome": "Carducci", "Cellulare": "'+39 051 123",
                   "E-mail": "g@carducci.it"}], ";")
# What the five files give the book.
DA_CSV = [("Niccol\u00f2", "Ferri", "+39 333 111 2222, 06 555 1234, +39 333 999 8888",
           "n.ferri@lavoro.it, niccolo@casa.it"),
          ("", "Pizzeria Da Michele", "081 553 9204", ""),
          ("Anna Maria", "De Luca, Bianchi", "347 555 0101, 02 1235, 02 1234", "anna@acme.it"),
          ("J\u00fcrgen", "M\u00fcller", "+49 30 1234", "jm@beispiel.de, j@m.de"),
          ("", "Zo\u00eb", "", "zoe@esempio.it"),
          ("Fran\u00e7ois", "Andr\u00e9", "+33 1 23 45 67 89", "andre@esempio.fr"),
          ("Giosu\u00e8", "Carducci", "+39 051 123", "g@carducci.it")]


def righe_utf8(contatti):
    """Book lines of (nome, cognome, telefono, email) texts, as the book holds them in UTF-8,
    sorted."""
    return sorted(";".join(campi).encode().decode("latin-1") for campi in contatti)


class ImportaCSV(Storia):
    """--importa with CSV files, other encodings and standard input."""

    def righe_libro(self, nome):
        return sorted(self.leggi(nome).replace("\r\n", "\n").splitlines())

    def test_the_exports_of_mail_services_programs_and_spreadsheets(self):
        file = {"google.csv": GOOGLE.encode(), "outlook.csv": OUTLOOK.encode("cp1252"),
                "thunderbird.csv": THUNDERBIRD.encode(), "yahoo.csv": YAHOO.encode(),
                "foglio.csv": FOGLIO.encode("cp1252")}
        for nome, dati in file.items():
            self.scrivi(nome, dati)
        argomenti = ["--importa"] + list(file) + ["nuova.txt"]
        # Every number and address, the mobile first; Outlook's row of notes only has no
        # data.
        self.sessione("", importati(7, "nuova.txt", 0, 1), argomenti=argomenti)
        self.assertEqual(self.righe_libro("nuova.txt"), righe_utf8(DA_CSV))
        prima = self.leggi("nuova.txt")
        self.sessione("", importati(0, "nuova.txt", 7, 1), argomenti=argomenti)
        self.assertEqual(self.leggi("nuova.txt"), prima)

    def test_the_headers_of_sheets_kept_by_hand(self):
        # As a spreadsheet saves them: "sep=;" first, Windows-1252; the whole name split at
        # its last word, or at its first when the surname comes first; the company as the
        # surname where there is no name; a cell of several numbers is a list.
        self.scrivi("clienti.csv", (
            "sep=;\r\nNome e cognome;Ragione sociale;Cell.;N. telefono;Mail\r\n"
            "Maria Grazia Dell'Orto;;333 1;06 1, 06 2;mg@x.it\r\n"
            ";Pizzeria Da Michele;;081 1;\r\n").encode("cp1252"))
        self.scrivi("soci.csv", "Cognome e nome,Tel.,Indirizzo e-mail\r\nDe Santis Niccol\u00f2,02 9,n@s.it\r\n"
                    .encode())
        self.scrivi("elenco.csv", "Nominativo\tContatto\tTelefono\nMario Rossi\t\t06 5\n".encode())
        self.sessione("", importati(4, "r.txt", 0, 0),
                      argomenti=["--importa", "clienti.csv", "soci.csv", "elenco.csv", "r.txt"])
        self.assertEqual(self.righe_libro("r.txt"), righe_utf8([
            ("Maria Grazia", "Dell'Orto", "333 1, 06 1, 06 2", "mg@x.it"),
            ("", "Pizzeria Da Michele", "081 1", ""),
            ("Santis Niccol\u00f2", "De", "02 9", "n@s.it"),
            ("Mario", "Rossi", "06 5", "")]))
        # A header that maps no column to a name, a company, a number or an address refuses
        # the file at its line, as a file in no known format, and nothing is imported.
        self.scrivi("tipi.csv", "Tipo telefono;Tipo e-mail;Note;Compleanno\nCasa;Lavoro;x;1 gen\n")
        prima = self.leggi("r.txt")
        self.sessione("", "", 1, "rubrica: 'tipi.csv': riga 1: formato sconosciuto (ne' vCard ne' CSV)\n",
                      argomenti=["--importa", "clienti.csv", "tipi.csv", "r.txt"])
        self.assertEqual(self.leggi("r.txt"), prima)

    def test_every_encoding_gives_the_same_book(self):
        foglio = ("Nome;Cognome;Cellulare;Posta elettronica\r\n"
                  "Niccol\u00f2;Citt\u00e0 \u20ac;333 1;n@c.it\r\n\"Zo\u00eb\";\"\u0178, jr.\";;z@x.it\r\n")
        attese = righe_utf8([("Niccol\u00f2", "Citt\u00e0 \u20ac", "333 1", "n@c.it"),
                             ("Zo\u00eb", "\u0178, jr.", "", "z@x.it")])
        codifiche = {"utf8.csv": foglio.encode(), "bom.csv": b"\xef\xbb\xbf" + foglio.encode(),
                     "utf16.csv": b"\xff\xfe" + foglio.encode("utf-16-le"),
                     "cp1252.csv": foglio.encode("cp1252")}
        for nome, dati in codifiche.items():
            with self.subTest(nome=nome):
                self.scrivi(nome, dati)
                libro = nome.replace(".csv", ".txt")
                self.sessione("", importati(2, libro, 0, 0), argomenti=["--importa", nome, libro])
                self.assertEqual(self.righe_libro(libro), attese)
        # A vCard in UTF-16, with its byte-order mark or without, as in UTF-8.
        scheda = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Citt\u00e0;Niccol\u00f2;;;\r\nTEL:06 1\r\nEND:VCARD\r\n"
        schede = {"le.vcf": scheda.encode("utf-16-le"),
                  "be.vcf": b"\xfe\xff" + scheda.encode("utf-16-be")}
        for nome, dati in schede.items():
            with self.subTest(nome=nome):
                self.scrivi(nome, dati)
                libro = nome.replace(".vcf", ".txt")
                self.sessione("", importati(1, libro, 0, 0), argomenti=["--importa", nome, libro])
                self.assertEqual(self.righe_libro(libro), righe_utf8([("Niccol\u00f2", "Citt\u00e0", "06 1", "")]))

    def test_the_books_own_export_imported_into_an_empty_book_gives_the_same_lines(self):
        libro = (riga("Mario", "Rossi", "+39 06 555", "mario@rossi.it")
                 + riga("Anna, Maria", "De \"Luca\"", "02,111", "")
                 + riga("Niccol\xc3\xb2", "\xc3\x88 lungo", "", "n@x.it")
                 + riga("", "", "+39 333", "") + riga(" Zeno ", "'=Cosini", "", ""))
        self.scrivi("r.txt", libro)
        # The export as 'w' writes it and as --esporta writes it: the same bytes.
        self.esegui(apri("r.txt") + "w.e")
        self.sessione("", "", argomenti=["--esporta", "csv", "r.txt", "esportata.csv"])
        self.assertEqual(self.leggi("esportata.csv"), self.leggi("r.csv"))
        self.sessione("", importati(5, "copia.txt", 0, 0), argomenti=["--importa", "r.csv", "copia.txt"])
        self.assertEqual(self.leggi("copia.txt"), self.leggi("r.csv"))

    def test_a_file_that_is_neither_is_refused_and_nothing_changes(self):
        self.scrivi("r.txt", riga("Mario", "Rossi", "06 555", ""))
        self.scrivi("buona.csv", FOGLIO.encode())
        self.scrivi("lettera.txt", "Mario;Rossi;06;m@r\nCaro Mario,\nti scrivo\n")
        self.scrivi("aperta.csv", 'Nome,Cognome\nA,"B\nC,D\n')
        prima = {n: self.leggi(n) for n in os.listdir(self.cartella) if n != ".bin"}
        for nome, errore in (("lettera.txt", "riga 2: formato sconosciuto (ne' vCard ne' CSV)"),
                             ("aperta.csv", "riga 2: virgolette aperte e mai chiuse")):
            with self.subTest(nome=nome):
                for libro in ("r.txt", "nuova.txt"):
                    self.sessione("", "", 1, "rubrica: '%s': %s\n" % (nome, errore),
                                  argomenti=["--importa", "buona.csv", nome, libro])
        self.assertEqual({n: self.leggi(n) for n in os.listdir(self.cartella) if n != ".bin"}, prima)

    def test_standard_input_once(self):
        self.scrivi("r.txt", riga("Mario", "Rossi", "06 555", ""))
        self.scrivi("a.csv", "Nome,Cognome\nLuca,Bianchi\n")
        self.sessione("Nome,Telefono\nAnna,02 1\n", importati(2, "r.txt", 0, 0),
                      argomenti=["--importa", "a.csv", "-", "r.txt"])
        self.assertEqual(self.righe_libro("r.txt"), sorted(["Luca;Bianchi;;", "Anna;;02 1;", "Mario;Rossi;06 555;"]))
        # Read byte for byte: UTF-16 with its CR LF and a Ctrl-Z, which a text mode would
        # take for the end.
        dati = b"\xff\xfe" + "Nome,Cognome\r\nZo\u00eb,\x1a\r\n".encode("utf-16-le")
        esito = subprocess.run(self.comando(["--importa", "-", "r.txt"]), input=dati,
                               capture_output=True, cwd=self.cartella, env=self.ambiente(), timeout=120)
        self.assertEqual((testo(esito.stdout), esito.stderr, esito.returncode),
                         (come_windows(importati(1, "r.txt", 0, 0)), b"", 0))
        self.assertIn("Zo\xc3\xab;;;", self.righe_libro("r.txt"))
        out, err, rc = self.esegui("", argomenti=["--importa", "-", "a.csv", "-", "r.txt"])
        self.assertEqual((out, rc), ("", 2))
        self.assertRegex(err, r"\Arubrica: [^\n]*standard input[^\n]*'rubrica --help'\n\Z")


def prepara_wine():
    """A Wine prefix of the driver's own, made now so that its first start's messages stay
    out of the stories, with .csv and .xml opened by a recorder that appends each argument
    to the file named by $REGISTRO; removed when the driver ends."""
    radice = prefisso_wine()
    registratore = os.path.join(radice, "registra")
    with open(registratore, "w") as f:
        f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a" >> "$REGISTRO"; done\n')
    os.chmod(registratore, 0o755)
    comando = '"Z:%s" "%%1"' % registratore.replace("/", "\\")
    for chiave, valore in [("HKCR\\.csv", "rubrica.prova"), ("HKCR\\.xml", "rubrica.prova"),
                           ("HKCR\\rubrica.prova\\shell\\open\\command", comando)]:
        subprocess.run(["wine", "reg", "add", chiave, "/ve", "/d", valore, "/f"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def main():
    global PROGRAMMA, WINDOWS
    parser = argparse.ArgumentParser()
    parser.add_argument("--programma", required=True)
    parser.add_argument("--windows", action="store_true")
    opzioni, resto = parser.parse_known_args()
    PROGRAMMA = os.path.abspath(opzioni.programma)
    WINDOWS = opzioni.windows
    if WINDOWS:
        prepara_wine()
    unittest.main(argv=[sys.argv[0]] + resto, verbosity=2)


if __name__ == "__main__":
    main()
