#!/usr/bin/env python3
"""The Windows build on a real console: Wine gives a program whose standard streams are a
terminal a console of its own, which here is a pseudo-terminal. Keys reach the program
through _getch and lines through the console's line reads; Ctrl+C reaches it as a console
control event. What the stories on pipes (storie.py --windows) cannot show is shown here:
extended keys taken as one key, and none of their bytes in a line, Ctrl+C at a key read and in
the middle of a line, names and values typed in the console's code page, modify offering the
current values, Escape at a question giving up the command, a sync finding its password in
the _netrc of a profile folder whose name the console's code page writes otherwise than the
system's.

    console_windows.py --programma build-mingw-ci/rubrica.exe [unittest options]

Wine draws its console with cursor movements; the screen is compared as text once those
are taken out, and tabs come out as blanks.
"""

import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

PROGRAMMA = None
CONTROLLI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][0-9A-Za-z]|\r")

# The keys of a terminal, which Wine's console turns into the Windows keys whose _getch codes
# are given: a 0xE0 or 0 prefix and a second code that is also a menu letter or not.
SINISTRA = b"\x1b[D"           # 0xE0 'K'
CTRL_SINISTRA = b"\x1b[1;5D"   # 0xE0 's': 's' saves
CTRL_HOME = b"\x1b[1;5H"       # 0xE0 'w': 'w' exports CSV
F1 = b"\x1bOP"                 # 0 ';'


class Console:
    """The program started under Wine on a new pseudo-terminal in `cartella`, with
    `argomenti` (none: the menu)."""

    def __init__(self, cartella, righe=None, argomenti=()):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            if righe is not None:
                # The console's window takes the terminal's size when Wine starts.
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", righe, 80, 0, 0))
            os.chdir(cartella)
            os.execvp("wine", ["wine", PROGRAMMA, *argomenti])
        self.grezzo = b""
        self.stato = None

    def schermo(self):
        """Everything shown so far as text, without cursor movements."""
        return CONTROLLI.sub("", self.grezzo.decode("utf-8", "replace"))

    def leggi_fino(self, atteso, da=0, secondi=30):
        """Reads until `atteso` shows in the screen text from position `da` on; fails when the
        program ends or nothing comes for `secondi`."""
        fine = time.monotonic() + secondi
        while atteso not in self.schermo()[da:]:
            pronti, _, _ = select.select([self.fd], [], [], max(0, fine - time.monotonic()))
            try:
                pezzo = os.read(self.fd, 65536) if pronti else b""
            except OSError:
                pezzo = b""
            if not pezzo:
                raise AssertionError("%r never shown; screen ends %r"
                                     % (atteso, self.schermo()[-400:]))
            self.grezzo += pezzo

    def scrivi(self, tasti):
        os.write(self.fd, tasti)

    def raccogli(self, secondi):
        """Reads whatever the program shows during `secondi`."""
        fine = time.monotonic() + secondi
        while time.monotonic() < fine:
            pronti, _, _ = select.select([self.fd], [], [], max(0, fine - time.monotonic()))
            if pronti:
                try:
                    self.grezzo += os.read(self.fd, 65536)
                except OSError:
                    return

    def manda(self, tasti, atteso):
        """Types `tasti` and waits for `atteso` to show up after what was shown so far."""
        prima = len(self.schermo())
        self.scrivi(tasti)
        self.leggi_fino(atteso, prima)

    def risponde(self, tasto, atteso):
        """As manda, for the answer to a yes/no question just shown: the program throws away
        what was typed before its key read starts, which a console gives no sign of, so the
        answer waits half a second."""
        time.sleep(0.5)
        self.manda(tasto, atteso)

    def attendi_fine(self, secondi=30):
        """Reads what is left, waits for the program to end and returns its exit status."""
        fine = time.monotonic() + secondi
        while time.monotonic() < fine:
            pronti, _, _ = select.select([self.fd], [], [], 0.1)
            if pronti:
                try:
                    pezzo = os.read(self.fd, 65536)
                except OSError:
                    pezzo = b""
                self.grezzo += pezzo
                if pezzo:
                    continue
            finito, stato = os.waitpid(self.pid, os.WNOHANG)
            if finito:
                self.stato = os.waitstatus_to_exitcode(stato)
                return self.stato
        raise AssertionError("the program did not end; screen ends %r" % self.schermo()[-400:])

    def chiudi(self):
        if self.stato is None:
            try:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        os.close(self.fd)


class SullaConsole(unittest.TestCase):
    def setUp(self):
        self.cartella = tempfile.mkdtemp(prefix="rubrica-console-")
        self.addCleanup(shutil.rmtree, self.cartella, True)

    def percorso(self, nome):
        return os.path.join(self.cartella, nome)

    def scrivi(self, nome, contenuto):
        with open(self.percorso(nome), "wb") as f:
            f.write(contenuto)

    def leggi(self, nome):
        with open(self.percorso(nome), "rb") as f:
            return f.read()

    def avvia(self, righe=None):
        console = Console(self.cartella, righe)
        self.addCleanup(console.chiudi)
        console.leggi_fino("scelta :")
        return console

    def apri(self, console, nome, contatti):
        console.manda(b"n", "Nome del file da aprire o da creare :")
        console.manda(nome + b"\r", "Caricati %d contatti" % contatti)
        console.manda(b".", "scelta :")

    def test_extended_keys_are_one_key_that_matches_nothing(self):
        self.scrivi("r", b"a;b;c;d\r\n")
        console = self.avvia()
        self.apri(console, b"r", 1)
        prima = len(console.schermo())
        # Were the second code taken as a key, Ctrl+Left would save and Ctrl+Home export.
        for tasto in (SINISTRA, CTRL_SINISTRA, CTRL_HOME, F1):
            console.scrivi(tasto)
        console.manda(b"v", "totale contatti : 1")
        console.manda(b".", "scelta :")
        console.scrivi(b"e")
        self.assertEqual(console.attendi_fine(), 0)
        dopo = console.schermo()[prima:]
        for messaggio in ("Salvati", "Creato il file", "Nessun file"):
            self.assertNotIn(messaggio, dopo)
        self.assertEqual(sorted(os.listdir(self.cartella)), ["r"])

    def test_ctrl_c_at_a_key_read_writes_the_emergency_copy(self):
        self.scrivi("r", b"a;b;c;d\r\n")
        console = self.avvia()
        self.apri(console, b"r", 1)
        console.manda(b"aN\rC\rT\rE\r", "contatti presenti nell'elenco : 2")
        console.leggi_fino("scelta :")
        console.scrivi(b"\x03")
        self.assertEqual(console.attendi_fine(), 130)
        self.assertIn("Le modifiche non salvate sono state scritte nel file 'r.save'",
                      console.schermo())
        self.assertEqual(self.leggi("r"), b"a;b;c;d\r\n")
        self.assertEqual(self.leggi("r.save"), b"N;C;T;E\r\na;b;c;d\r\n")

    def test_ctrl_c_in_the_middle_of_a_line_writes_the_emergency_copy(self):
        self.scrivi("r", b"a;b;c;d\r\n")
        console = self.avvia()
        self.apri(console, b"r", 1)
        console.manda(b"aN\rC\rT\rE\r", "contatti presenti nell'elenco : 2")
        console.manda(b"a", "Nome :")
        console.scrivi(b"Mez")
        time.sleep(1)  # the half line is in the console's line read
        console.scrivi(b"\x03")
        self.assertEqual(console.attendi_fine(), 130)
        self.assertEqual(self.leggi("r.save"), b"N;C;T;E\r\na;b;c;d\r\n")

    def test_escape_at_a_question_gives_up_the_command(self):
        # Wine's console takes a lone ESC from its terminal for the start of a sequence and
        # waits; a second one makes it hand over the Escape key.
        self.scrivi("r", b"a;b;c;d\r\n")
        console = self.avvia()
        self.apri(console, b"r", 1)
        console.manda(b"aN\rC\rT\rE\r", "contatti presenti nell'elenco : 2")
        console.manda(b"d", "eliminare :")
        console.manda(b"b\r", "Eliminare questo contatto (s / n) ?")
        console.risponde(b"\x1b\x1b", "contatti presenti nell'elenco : 2")
        # The exit question too: back at the menu, the change still unsaved.
        console.manda(b"e", "Vuoi salvarli (s / n)?")
        console.risponde(b"\x1b\x1b", "contatti presenti nell'elenco : 2")
        console.manda(b"e", "Vuoi salvarli (s / n)?")
        console.risponde(b"s", "Salvati 2 contatti")
        console.scrivi(b".")
        self.assertEqual(console.attendi_fine(), 0)
        self.assertEqual(self.leggi("r"), b"N;C;T;E\r\na;b;c;d\r\n")

    def test_the_end_of_the_windows_session_writes_the_emergency_copy(self):
        # What log-off and shutdown send to every top-level window, as `wineboot
        # --end-session` sends it; Wine delivers it only to windows on a display.
        if "DISPLAY" not in os.environ:
            self.skipTest("no X server (Xvfb): the end of the session NOT tested")
        self.scrivi("r", b"a;b;c;d\r\n")
        console = self.avvia()
        self.apri(console, b"r", 1)
        console.manda(b"aN\rC\rT\rE\r", "contatti presenti nell'elenco : 2")
        console.leggi_fino("scelta :")
        subprocess.run(["wineboot", "--end-session"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(console.attendi_fine(), 143)
        self.assertEqual(self.leggi("r.save"), b"N;C;T;E\r\na;b;c;d\r\n")

    def test_names_and_values_typed_in_the_console_code_page(self):
        # The terminal sends UTF-8; the program gets the bytes of the console's code page
        # (437 under Wine), and the name on disk and the XML export come out right. (Wine's
        # console shows those bytes back as Latin-1, so the screen is not compared there.)
        console = self.avvia()
        console.manda(b"n", "Nome del file da aprire o da creare :")
        console.manda("Città.txt\r".encode("utf-8"), "(s / n)")
        console.risponde(b"s", "File creato")
        console.manda(b".", "scelta :")
        console.manda("aNiccolò\rCrù\r1\rn@c\r".encode("utf-8"), "elenco : 1")
        console.manda(b"s", "Salvati 1 contatti nel file 'Citt")
        console.manda(b".", "scelta :")
        console.manda(b"x", "Creato il file 'Citt")
        console.manda(b".", "scelta :")
        console.scrivi(b"e")
        self.assertEqual(console.attendi_fine(), 0)
        self.assertEqual(sorted(os.listdir(self.cartella)), ["Città.txt", "Città.xml"])
        libro = self.leggi("Città.txt")
        self.assertNotIn("Niccolò".encode("utf-8"), libro)  # console bytes, not UTF-8
        self.assertTrue(libro.endswith(b";1;n@c\r\n"))
        self.assertIn("<NOME>Niccolò</NOME><COGNOME>Crù</COGNOME>".encode("utf-8"),
                      self.leggi("Città.xml"))

    def test_netrc_in_a_profile_folder_named_beyond_ascii(self):
        # A sync at the console, its password in the _netrc of a profile folder whose name
        # has a letter beyond ASCII, which the console's code page (437) and the system's
        # (1252) write as different bytes.
        from sincronizzazione import UTENTE, PASSWORD, ServerFinto, multistatus, risposta_dav
        import base64
        atteso = "Basic " + base64.b64encode(f"{UTENTE}:{PASSWORD}".encode()).decode()
        libro = "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"

        def rispondi(metodo, percorso, intestazioni, corpo):
            if intestazioni.get("Authorization") != atteso:
                return 401, {"WWW-Authenticate": 'Basic realm="finto"'}, b"no\n"
            if metodo == "PROPFIND":
                return 207, {}, multistatus(risposta_dav(percorso, libro))
            if metodo == "REPORT":
                return 207, {}, multistatus("<d:sync-token>http://t/1</d:sync-token>")
            return 201, {"ETag": '"1"'}, b""

        server = ServerFinto(rispondi)
        self.addCleanup(server.ferma)
        nome = "Niccol\u00f2"
        profilo = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", nome)
        os.makedirs(profilo, exist_ok=True)
        self.addCleanup(shutil.rmtree, profilo, True)
        with open(os.path.join(profilo, "_netrc"), "w") as f:
            f.write(f"machine 127.0.0.1 login {UTENTE} password {PASSWORD}\n")
        # Wine gives a program the USERPROFILE of the session's registry: this one, until
        # the story ends.
        chiave = r"HKCU\Volatile Environment"

        def reg(*argomenti):
            return subprocess.run(["wine", "reg", *argomenti], env=dict(os.environ, LANG="C.UTF-8"),
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  errors="replace")
        vecchio = reg("query", chiave, "/v", "USERPROFILE").stdout
        if "REG_SZ" in vecchio:
            self.addCleanup(reg, "add", chiave, "/v", "USERPROFILE", "/t", "REG_SZ", "/d",
                            vecchio.split("REG_SZ")[-1].strip(), "/f")
        else:
            self.addCleanup(reg, "delete", chiave, "/v", "USERPROFILE", "/f")
        self.assertEqual(reg("add", chiave, "/v", "USERPROFILE", "/t", "REG_SZ", "/d",
                             "C:\\users\\" + nome, "/f").returncode, 0)
        self.scrivi("r.txt", b"Anna;Bianchi;111;\r\n")
        console = Console(self.cartella, argomenti=(
            "--sincronizza", f"http://{UTENTE}@127.0.0.1:{server.porta}/ab/", "r.txt"))
        self.addCleanup(console.chiudi)
        console.leggi_fino("Sincronizzata 'r.txt'")
        self.assertEqual(console.attendi_fine(), 0)
        self.assertNotIn("Password per", console.schermo())

    def test_arrows_and_function_keys_in_a_line_never_reach_the_value(self):
        self.scrivi("r", b"a;b;c;d\r\n")
        console = self.avvia()
        self.apri(console, b"r", 1)
        console.manda(b"a", "Nome :")
        # The console edits the line itself; each key is typed on its own, as a person would.
        for tasto in (b"Ugx", SINISTRA, b"\x7f", b"o", b"\r", b"Fos", F1, b"\x1b[15~",
                      CTRL_SINISTRA, b"\x1b[H", b"X", b"\x1b[F", b"\x1b[3~", b"Y", b"\r",
                      b"\x1b", b"1\r", b"e\x1b[1;5C\x1bOQ\r"):
            console.scrivi(tasto)
            time.sleep(0.3)
        console.leggi_fino("contatti presenti nell'elenco : 2")
        console.manda(b"s", "Salvati")
        console.manda(b".", "scelta :")
        console.scrivi(b"e")
        self.assertEqual(console.attendi_fine(), 0)
        nome, cognome, telefono, email = self.leggi("r").split(b"\r\n")[0].split(b";")
        self.assertEqual((nome, telefono, email), (b"Uox", b"1", b"e"))
        self.assertRegex(cognome, rb"^X[A-Za-z]*Y$")  # Home, End: no byte of any sequence

    def test_modify_offers_the_current_values_in_the_console(self):
        self.scrivi("r", b"Mario;Rossi;06 555;m@x.it\r\n")
        console = self.avvia()
        self.apri(console, b"r", 1)
        console.manda(b"m", "modificare :")
        console.manda(b"Rossi\r", "(s / n) ?")
        # Wine draws the blank after the prompt with a cursor movement: the value follows.
        console.risponde(b"s", "Nome :Mario")
        console.manda(b"\r", "Cognome :Rossi")
        console.manda(b"\x7f\x7f\r", "Telefono :06 555")
        console.manda(b"\r", "E-Mail :m@x.it")
        console.manda(b"\r", "Contatto modificato !!")
        console.manda(b".s", "Salvati")
        console.manda(b".", "scelta :")
        console.scrivi(b"e")
        self.assertEqual(console.attendi_fine(), 0)
        self.assertEqual(self.leggi("r"), b"Mario;Ros;06 555;m@x.it\r\n")

    def test_a_refused_value_in_a_pasted_block_drops_the_rest_and_asks_the_field_again(self):
        # The lines pasted after a refused value are thrown away with the rest of the
        # console's input, and the field is asked again with its label.
        self.scrivi("r", b"a;b;c;d\r\n")
        console = self.avvia()
        self.apri(console, b"r", 1)
        console.manda(b"a", "Nome :")
        prima = len(console.schermo())
        console.scrivi(b"Mario\r;x\r06 555\rm@r\r")
        console.leggi_fino("Ripeti!!", prima)
        console.raccogli(1)
        dopo = console.schermo()[prima:]
        dopo = dopo[dopo.index("Ripeti!!"):]
        self.assertIn("Cognome :", dopo)
        for pasted in ("06 555", "m@r", "Telefono"):
            self.assertNotIn(pasted, dopo)
        console.manda(b"Rossi\r", "Telefono :")
        console.manda(b"06\r", "E-Mail :")
        console.manda(b"m@r\r", "contatti presenti nell'elenco : 2")
        console.manda(b"s", "Salvati 2 contatti")
        console.manda(b".", "scelta :")
        console.scrivi(b"e")
        self.assertEqual(console.attendi_fine(), 0)
        self.assertIn(b"Mario;Rossi;06;m@r\r\n", self.leggi("r"))

    def test_a_list_taller_than_the_window_stops_at_each_windowful(self):
        self.scrivi("r", b"".join(b"Nome%02d;Cognome%02d;06 %02d;n%02d@x.it\r\n" % (i, i, i, i)
                                  for i in range(30)))
        console = self.avvia(righe=24)

        def fino_a(fine):
            # The text stops before its end until a key comes, a windowful at a time.
            console.raccogli(1)
            self.assertNotIn(fine, console.schermo())
            tasti = 0
            while fine not in console.schermo():
                self.assertLess(tasti, 20)
                console.scrivi(b".")
                tasti += 1
                console.raccogli(1)
            self.assertGreater(tasti, 3)

        # The load's listing first, then the list: 30 contacts take about 150 and 180 rows.
        console.manda(b"n", "Nome del file da aprire o da creare :")
        console.manda(b"r\r", "Cognome : Cognome00")
        fino_a("Caricati 30 contatti")
        console.manda(b".", "scelta :")
        console.manda(b"v", "contatto n.0")
        fino_a("totale contatti : 30")
        console.manda(b".", "scelta :")
        console.scrivi(b"e")
        self.assertEqual(console.attendi_fine(), 0)


def avvia_xvfb():
    """A virtual X server of the driver's own, as DISPLAY, when Xvfb is there; or None."""
    if shutil.which("Xvfb") is None:
        return None
    lettura, scrittura = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(scrittura), "-nolisten", "tcp",
                               "-screen", "0", "640x480x16"], pass_fds=(scrittura,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(scrittura)
    numero = b""
    while not numero.endswith(b"\n"):
        pezzo = os.read(lettura, 16)
        if not pezzo:
            break
        numero += pezzo
    os.close(lettura)
    if numero.strip():
        os.environ["DISPLAY"] = ":" + numero.decode().strip()
    return server


def main():
    global PROGRAMMA
    parser = argparse.ArgumentParser()
    parser.add_argument("--programma", required=True)
    opzioni, resto = parser.parse_known_args()
    PROGRAMMA = os.path.abspath(opzioni.programma)
    radice = tempfile.mkdtemp(prefix="rubrica-wine-")
    os.environ["WINEPREFIX"] = os.path.join(radice, "prefisso")
    os.environ["WINEDEBUG"] = "-all"
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    server = avvia_xvfb()
    subprocess.run(["wineboot", "-i"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        unittest.main(argv=[sys.argv[0]] + resto, verbosity=2)
    finally:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        shutil.rmtree(radice, ignore_errors=True)
        if server is not None:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
