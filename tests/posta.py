#!/usr/bin/env python3
"""Stories of --aggiungi-mittente: e-mail messages piped into the real program, as mail
programs hand them over, and one message piped by a real mutt from its index under tmux.

The messages are written here as their programs write them: encoded names (B and Q, UTF-8
and ISO-8859-1), groups, comments, the old form with the name in parentheses, folded lines,
an mbox "From " line, CR LF or LF line ends, and a body that holds header-like lines that must
never be read. The stories share storie.py's driver: with --windows the program is the
Windows build run under Wine.

    posta.py --programma build/rubrica [unittest options]
    posta.py --programma build-mingw/rubrica.exe --windows
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import storie
from storie import riga, solo_posix


def u(t):
    """A text's UTF-8 bytes, as the stories carry bytes."""
    return t.encode("utf-8").decode("latin-1")


NESSUN_INDIRIZZO = "rubrica: nessun indirizzo nel messaggio\n"

# A message as a mail client's pipe gives it, with an mbox "From " line first; its body
# holds a second From that is no sender.
DA_JOSE = ("From jose@garcia.es Sat Jan  2 10:00:00 2027\n"
           "Return-Path: <rimbalzi@lista.it>\n"
           "From: =?UTF-8?B?Sm9zw6kgR2FyY8OtYQ==?= <jose@garcia.es>\n"
           "To: Mario Rossi <mario@rossi.it>\n"
           "Subject: =?UTF-8?Q?Un_saluto?=\n"
           "Date: Sat, 2 Jan 2027 10:00:00 +0100\n"
           "\n"
           "Ciao Mario,\n"
           "From: Spia <spia@corpo.it>\n"
           "Cc: altra.spia@corpo.it\n")

# Every field --tutti reads, in a mixed order and with CR LF line ends: Q in ISO-8859-1 inside
# quotes and split over two folded words, a group, the old form, escapes in a quoted name, an
# unquoted "Cognome, Nome", a known address in other case, one address twice, a name in two
# words of two sets (ISO-8859-15, Windows-1252).
A_TUTTI = ("Cc: andre@blanc.fr, <nuda@x.it>,\r\n"
           "  \"Anna Maria \\\"Nina\\\" Verdi\" <nina@verdi.it>,\r\n"
           "  =?ISO-8859-15?Q?=A6imon_?= =?windows-1252?Q?=8Aoli=E8?= <simon@x.si>\r\n"
           "Subject: riunione\r\n"
           "to: Amici: luca@b.it, =?iso-8859-1?q?Fran=E7ois?=\r\n"
           " =?iso-8859-1?q?_Ch=E2teau?= <fc@x.fr>;,\r\n"
           "\tugo.neri@x.it (Ugo Neri), \"Dott. Neri, Carlo\" <carlo@neri.it>,\r\n"
           "  LUCA@Lavoro.IT\r\n"
           "Reply-To: Rossi, Mario <MARIO@Rossi.IT>\r\n"
           "FROM: \"=?ISO-8859-1?Q?Andr=E9?= Blanc\" <andre@blanc.fr>\r\n"
           "\r\n"
           "From: Spia <spia@corpo.it>\r\n")


class AggiungiMittente(storie.Storia):
    """rubrica --aggiungi-mittente [--tutti] RUBRICA, the message on standard input."""

    LIBRO = (riga("Luca", "Bianchi", "02 111", "luca@b.it")
             + riga("Luigi", "Bianchi", "", "l.bianchi@casa.it, luca@lavoro.it")
             + riga("Mario", "Rossi", "06 555", "mario@rossi.it"))

    def aggiungi(self, messaggio, libro="r.txt", tutti=False):
        """Runs the command with `messaggio` (bytes as the mail program sends them, never
        translated) on standard input; returns (out, err, rc), "\\n" line ends."""
        argomenti = ["--aggiungi-mittente"] + (["--tutti"] if tutti else []) + [libro]
        esito = subprocess.run(self.comando(argomenti), input=messaggio.encode("latin-1"),
                               capture_output=True, cwd=self.cartella, env=self.ambiente(),
                               timeout=120)
        return (self.senza_cr(storie.testo(esito.stdout)), self.senza_cr(storie.testo(esito.stderr)),
                esito.returncode)

    def contenuti(self):
        return {n: self.leggi(n) for n in sorted(os.listdir(self.cartella)) if n != ".bin"}

    def test_the_sender_alone_is_added_with_its_name_decoded_and_the_body_unread(self):
        self.scrivi("r.txt", self.LIBRO)
        self.assertEqual(self.aggiungi(DA_JOSE), (u("Aggiunto: José García <jose@garcia.es>\n"), "", 0))
        libro = (riga("Luca", "Bianchi", "02 111", "luca@b.it")
                 + riga("Luigi", "Bianchi", "", "l.bianchi@casa.it, luca@lavoro.it")
                 + u(riga("José", "García", "", "jose@garcia.es"))
                 + riga("Mario", "Rossi", "06 555", "mario@rossi.it"))
        self.assertFile("r.txt", libro)
        # Again: nothing new, status 0, and the book is not even rewritten (it is read-only).
        os.chmod(self.percorso("r.txt"), 0o444)
        self.assertEqual(self.aggiungi(DA_JOSE), ("Gia' in rubrica: <jose@garcia.es>\n", "", 0))
        os.chmod(self.percorso("r.txt"), 0o644)
        self.assertFile("r.txt", libro)
        self.assertEqual(self.file_nascosti(), [])

    def test_tutti_reads_reply_to_to_and_cc_in_that_order_each_address_once(self):
        self.scrivi("r.txt", self.LIBRO)
        out, err, rc = self.aggiungi(A_TUTTI, tutti=True)
        self.assertEqual((err, rc), ("", 0))
        self.assertEqual(out, u("Aggiunto: André Blanc <andre@blanc.fr>\n"
                                "Gia' in rubrica: <MARIO@Rossi.IT>\n"
                                "Gia' in rubrica: <luca@b.it>\n"
                                "Aggiunto: François Château <fc@x.fr>\n"
                                "Aggiunto: Ugo Neri <ugo.neri@x.it>\n"
                                "Aggiunto: Carlo Dott. Neri <carlo@neri.it>\n"
                                "Gia' in rubrica: <LUCA@Lavoro.IT>\n"
                                "Aggiunto: nuda <nuda@x.it>\n"
                                "Aggiunto: Anna Maria \"Nina\" Verdi <nina@verdi.it>\n"
                                "Aggiunto: Šimon Šoliè <simon@x.si>\n"))
        righe = self.leggi("r.txt").replace("\r\n", "\n").splitlines(keepends=True)
        self.assertEqual(sorted(righe), sorted(
            self.LIBRO.splitlines(keepends=True)
            + [u(riga("André", "Blanc", "", "andre@blanc.fr")),
               u(riga("François", "Château", "", "fc@x.fr")),
               riga("Ugo", "Neri", "", "ugo.neri@x.it"), riga("Carlo", "Dott. Neri", "", "carlo@neri.it"),
               riga("nuda", "", "", "nuda@x.it"), riga("Anna Maria \"Nina\"", "Verdi", "", "nina@verdi.it"),
               u(riga("Šimon", "Šoliè", "", "simon@x.si"))]))
        # Without --tutti the same message gives its From alone, now known.
        self.assertEqual(self.aggiungi(A_TUTTI), ("Gia' in rubrica: <andre@blanc.fr>\n", "", 0))

    def test_a_message_without_an_address_in_its_header_is_refused_and_nothing_written(self):
        messaggi = ["",
                    "Subject: nessun mittente\n\nFrom: spia@corpo.it\n",
                    "From: undisclosed-recipients:;\nTo: a@x.it\n\n",
                    "From: Mario Rossi\n\n",
                    "From mbox@x.it Sat Jan  2 10:00:00 2027\n\nFrom: spia@corpo.it\n"]
        for messaggio in messaggi:
            with self.subTest(messaggio=messaggio):
                for libro in ("r.txt", "nuova.txt"):
                    self.scrivi("r.txt", self.LIBRO)
                    self.assertEqual(self.aggiungi(messaggio, libro), ("", NESSUN_INDIRIZZO, 1))
                    self.assertEqual(self.contenuti(), {"r.txt": storie.come_windows(self.LIBRO)})
        # To is read only with --tutti.
        self.assertEqual(self.aggiungi("To: a@x.it\n", "r.txt"), ("", NESSUN_INDIRIZZO, 1))

    def test_a_book_not_there_is_made_and_one_that_cannot_be_read_is_left(self):
        self.assertEqual(self.aggiungi("From: Verdi, Anna <anna@v.it>\nCc: ugo@x.it\n", "nuova.txt",
                                       tutti=True),
                         ("Aggiunto: Anna Verdi <anna@v.it>\nAggiunto: ugo <ugo@x.it>\n", "", 0))
        self.assertFile("nuova.txt", riga("ugo", "", "", "ugo@x.it") + riga("Anna", "Verdi", "", "anna@v.it"))
        casi = [("rotta.txt", "'rotta.txt': file non compatibile!!"),
                (os.path.join("manca", "r.txt"),
                 "'%s': Errore durante la creazione del file!!" % os.path.join("manca", "r.txt"))]
        for libro, errore in casi:
            with self.subTest(libro=libro):
                self.scrivi("rotta.txt", "a;b\n")
                prima = self.contenuti()
                self.assertEqual(self.aggiungi(DA_JOSE, libro), ("", "rubrica: %s\n" % errore, 1))
                self.assertEqual(self.contenuti(), prima)

    def test_wrong_usage_says_so_with_status_2(self):
        casi = [(["--tutti", "r.txt"], "'--tutti' si usa solo con '--aggiungi-mittente'"),
                (["--aggiungi-mittente"], "troppo pochi argomenti: rubrica --aggiungi-mittente [--tutti] RUBRICA"),
                (["--aggiungi-mittente", "a", "r.txt"], "troppi argomenti"),
                (["--aggiungi-mittente", "--importa", "a", "r.txt"], "non si usa insieme")]
        for argomenti, problema in casi:
            with self.subTest(argomenti=argomenti):
                out, err, rc = self.esegui("From: a@x.it\n", argomenti=argomenti)
                self.assertEqual((out, rc), ("", 2))
                self.assertIn(problema, err)
        self.assertEqual(self.contenuti(), {})
        out, _, rc = self.esegui("", argomenti=["--help"])
        self.assertEqual(rc, 0)
        self.assertIn("rubrica --aggiungi-mittente [--tutti] RUBRICA\n", out)

    @solo_posix("strace")
    def test_a_write_that_fails_or_a_kill_leaves_the_book_as_it_was(self):
        if shutil.which("strace") is None:
            self.skipTest("strace missing: NOT tested")
        casi = [(["-e", "inject=rename:error=EIO"], 1,
                 "rubrica: 'r.txt': Errore durante la scrittura dei dati su file!!!\n"),
                (["-e", "inject=fsync:error=ENOSPC"], 1,
                 "rubrica: 'r.txt': Errore durante la scrittura dei dati su file!!!\n"),
                (["-e", "inject=rename:signal=SIGKILL"], -signal.SIGKILL, None)]
        for iniezione, stato, errore in casi:
            with self.subTest(iniezione=iniezione):
                self.scrivi("r.txt", self.LIBRO)
                ambiente = dict(self.ambiente(), ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "")
                                + ":detect_leaks=0")
                esito = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=rename,fsync"]
                                       + iniezione + self.comando(["--aggiungi-mittente", "r.txt"]),
                                       input=DA_JOSE.encode(), capture_output=True,
                                       cwd=self.cartella, env=ambiente, timeout=120)
                self.assertEqual(esito.returncode, stato, esito.stderr)
                self.assertEqual(esito.stdout, b"")  # nothing said added that was not
                if errore is not None:
                    self.assertEqual(storie.testo(esito.stderr), errore)
                    self.assertEqual(self.file_nascosti(), [])
                self.assertFile("r.txt", self.LIBRO)
                for nome in self.file_nascosti():
                    os.remove(self.percorso(nome))

    @solo_posix("flock")
    def test_known_addresses_are_those_of_the_book_as_the_lock_lets_it_be_read(self):
        # Another writer holds the book's lock and adds the sender meanwhile: the command
        # waits, then finds the address known, and that writer's contact stays.
        import fcntl
        self.scrivi("r.txt", self.LIBRO)
        with open(self.percorso(".r.txt.blocco"), "w") as blocco:
            fcntl.flock(blocco, fcntl.LOCK_EX)
            processo = subprocess.Popen(self.comando(["--aggiungi-mittente", "r.txt"]),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=self.cartella,
                                        env=self.ambiente())
            self.addCleanup(lambda: processo.poll() is None and processo.kill())
            processo.stdin.write(DA_JOSE.encode())
            processo.stdin.close()
            time.sleep(0.5)
            self.assertIsNone(processo.poll())
            self.scrivi("r.txt", self.LIBRO + u(riga("Jose", "G.", "3", "Jose@Garcia.es")))
            fcntl.flock(blocco, fcntl.LOCK_UN)
        out, err = processo.stdout.read(), processo.stderr.read()
        processo.wait(timeout=60)
        self.assertEqual((out, err, processo.returncode), (b"Gia' in rubrica: <jose@garcia.es>\n", b"", 0))
        self.assertFile("r.txt", self.LIBRO + riga("Jose", "G.", "3", "Jose@Garcia.es"))

    def test_a_file_to_import_given_as_the_book_is_refused(self):
        scheda = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Verdi;Anna;;;\r\nEND:VCARD\r\n"
        self.scrivi("c.vcf", scheda)
        self.assertEqual(self.aggiungi(DA_JOSE, "c.vcf"),
                         ("", "rubrica: 'c.vcf': e' un file da importare, non una rubrica\n", 2))
        self.assertEqual(self.contenuti(), {"c.vcf": scheda})

    def test_a_signal_while_the_message_comes_leaves_the_book_untouched(self):
        self.scrivi("r.txt", self.LIBRO)
        processo = subprocess.Popen(self.comando(["--aggiungi-mittente", "r.txt"]),
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, cwd=self.cartella, env=self.ambiente())
        self.addCleanup(lambda: processo.poll() is None and processo.kill())
        processo.stdin.write(b"From: Anna <anna@v.it>\n")
        processo.stdin.flush()
        time.sleep(1 if storie.WINDOWS else 0.3)
        if storie.WINDOWS:
            processo.kill()  # no SIGTERM to send to a Windows program
        else:
            processo.send_signal(signal.SIGTERM)
        out, _ = processo.communicate(timeout=60)
        self.assertEqual(out, b"")
        if not storie.WINDOWS:
            self.assertIn(processo.returncode, (143, -signal.SIGTERM))
        self.assertFile("r.txt", self.LIBRO)
        self.assertEqual(self.file_nascosti(), [])


class Mutt(unittest.TestCase):
    """A message piped by mutt's <pipe-message> from its index, as the manual's macro does."""

    def setUp(self):
        for programma in ("mutt", "tmux"):
            if shutil.which(programma) is None:
                self.skipTest(programma + " missing: the pipe from mutt NOT tested")
        if storie.WINDOWS:
            self.skipTest("mutt is a POSIX program")
        self.cartella = tempfile.mkdtemp(prefix="rubrica-mutt-")
        self.addCleanup(shutil.rmtree, self.cartella, True)
        self.presa = os.path.join(self.cartella, "tmux.sock")
        self.addCleanup(subprocess.run, ["tmux", "-S", self.presa, "kill-server"],
                        capture_output=True)

    def tmux(self, *argomenti):
        return subprocess.run(["tmux", "-S", self.presa] + list(argomenti), check=True,
                              capture_output=True, text=True).stdout

    def attendi(self, testo):
        fine = time.monotonic() + 20
        while time.monotonic() < fine:
            schermo = self.tmux("capture-pane", "-p", "-t", "posta")
            if testo in schermo:
                return schermo
            time.sleep(0.05)
        raise AssertionError("%r never appeared in the pane: %r" % (testo, schermo))

    def test_mutt_pipes_the_raw_message_to_the_command_and_shows_what_it_says(self):
        casella = os.path.join(self.cartella, "posta")
        libro = os.path.join(self.cartella, "rubrica.txt")
        with open(casella, "wb") as f:
            f.write(DA_JOSE.encode() + b"\n")
        muttrc = os.path.join(self.cartella, "muttrc")
        with open(muttrc, "w") as f:
            # The manual's macro, with the program's and the book's full names; pipe_decode
            # is set first, so that the macro's own unset is what gives the raw header.
            f.write("set mbox_type=mbox\nset folder=%s\nset spoolfile=%s\nset move=no\n"
                    "set pipe_decode=yes\nset wait_key=yes\nset charset=utf-8\n"
                    "macro index,pager A \\\n"
                    "  \"<enter-command>unset pipe_decode<enter><pipe-message>"
                    "%s --aggiungi-mittente %s<enter>\" \\\n"
                    "  \"aggiungi il mittente alla rubrica\"\n"
                    % (self.cartella, casella, storie.PROGRAMMA, libro))
        ambiente = "env HOME=%s TERM=xterm LANG=C.UTF-8 " % self.cartella
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "posta", "-x", "100", "-y", "30",
                  "-c", self.cartella, ambiente + "mutt -n -F %s -f %s" % (muttrc, casella))
        self.attendi("Un saluto")
        self.tmux("send-keys", "-t", "posta", "A")
        schermo = self.attendi("Press any key to continue")
        self.assertIn("Aggiunto: José García <jose@garcia.es>", schermo)
        with open(libro, "rb") as f:
            self.assertEqual(f.read(), "José;García;;jose@garcia.es\n".encode())
        # Again, from the pager this time: known now.
        self.tmux("send-keys", "-t", "posta", "x")
        self.tmux("send-keys", "-t", "posta", "Enter")
        self.attendi("Ciao Mario")
        self.tmux("send-keys", "-t", "posta", "A")
        schermo = self.attendi("Gia' in rubrica: <jose@garcia.es>")
        self.tmux("send-keys", "-t", "posta", "x")
        self.tmux("send-keys", "-t", "posta", "q")
        self.tmux("send-keys", "-t", "posta", "q")


if __name__ == "__main__":
    storie.main()
