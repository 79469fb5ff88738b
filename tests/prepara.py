#!/usr/bin/env python3
"""The install script prepara.sh against stand-ins for dpkg-query, apt-get and sudo: it
installs exactly the packages that are missing, through sudo only when it is not root, and
says what to run when it cannot install.

    prepara.py [unittest options]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "prepara.sh")
BASH = shutil.which("bash")
NESSUNO = [shutil.which("setpriv") or "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

# dpkg-query -W -f='${Status}' PACKAGE, answered from the list in $INSTALLATI
# ("name=status" words; a name alone is installed).
FINTO_DPKG = r"""#!BASH
nome=${@: -1}
for voce in $INSTALLATI; do
  if [ "${voce%%=*}" = "$nome" ]; then
    [ "$voce" = "$nome" ] && printf 'install ok installed' || printf '%s' "${voce#*=}"
    exit 0
  fi
done
echo "dpkg-query: no packages found matching $nome" >&2
exit 1
"""
# apt-get and sudo write what they were asked, one line per call, to $REGISTRO.
FINTO_APT = r"""#!BASH
echo "apt-get $DEBIAN_FRONTEND $*" >>"$REGISTRO"
"""
FINTO_SUDO = r"""#!BASH
echo "sudo" >>"$REGISTRO"
exec "$@"
"""


class Prepara(unittest.TestCase):
    def setUp(self):
        self.cartella = tempfile.mkdtemp()
        os.chmod(self.cartella, 0o755)
        self.registro = os.path.join(self.cartella, "registro")
        open(self.registro, "w").close()
        os.chmod(self.registro, 0o666)

    def tearDown(self):
        shutil.rmtree(self.cartella)

    def esegui(self, argomenti, installati, sudo=True, come_nessuno=False):
        """Runs prepara.sh with a PATH holding only bash, env and the stand-ins."""
        bin_ = os.path.join(self.cartella, "bin")
        shutil.rmtree(bin_, ignore_errors=True)
        os.mkdir(bin_)
        os.chmod(bin_, 0o755)
        finti = {"dpkg-query": FINTO_DPKG, "apt-get": FINTO_APT}
        if sudo:
            finti["sudo"] = FINTO_SUDO
        for nome, testo in finti.items():
            percorso = os.path.join(bin_, nome)
            with open(percorso, "w") as f:
                f.write(testo.replace("BASH", BASH, 1))
            os.chmod(percorso, 0o755)
        for nome in ("bash", "env"):
            os.symlink(shutil.which(nome), os.path.join(bin_, nome))
        ambiente = {"PATH": bin_, "INSTALLATI": " ".join(installati), "REGISTRO": self.registro}
        prima = NESSUNO if come_nessuno else []
        esito = subprocess.run(prima + [BASH, SCRIPT] + argomenti, env=ambiente,
                               capture_output=True, text=True, timeout=30)
        with open(self.registro) as f:
            return esito, f.read().splitlines()

    def test_installa_solo_cio_che_manca(self):
        # The build set, then build and tests together (shared packages asked once); a
        # package removed with its configuration kept is missing.
        esito, chiamate = self.esegui([], ["cmake", "g++", "make", "libcurl4-openssl-dev",
                                           "libexpat1-dev"])
        self.assertEqual((esito.returncode, esito.stdout, esito.stderr, chiamate), (0, "", "", []))
        esito, chiamate = self.esegui(["build", "test"], [
            "cmake", "g++=deinstall ok config-files", "make", "libgtest-dev", "python3",
            "util-linux", "strace", "tmux", "unicode-data", "libcurl4-openssl-dev",
            "libexpat1-dev", "radicale", "xandikos", "apache2-utils", "openssl", "python3-ldap",
            "mutt", "abook", "cyrus-imapd", "cyrus-caldav", "sasl2-bin", "php-cli",
            "php-sqlite3", "php-sabre-dav", "davical", "postgresql", "apache2",
            "libapache2-mod-php8.2", "php8.2-pgsql", "vdirsyncer"])
        self.assertEqual(esito.returncode, 0, esito.stderr)
        if os.geteuid() != 0:
            self.assertEqual(chiamate[0], "sudo")
            chiamate = [c for c in chiamate if c != "sudo"]
        self.assertEqual(chiamate, [
            "apt-get noninteractive update -qq",
            "apt-get noninteractive install -y -qq g++ python3-vobject libxml2-utils"])
        self.assertIn("installing g++ python3-vobject libxml2-utils", esito.stdout)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root and setpriv to run as another user")
    def test_un_utente_normale(self):
        # With sudo it is used for each apt-get; without it nothing runs and the message
        # says what to install as root.
        esito, chiamate = self.esegui(["test"], [], come_nessuno=True)
        self.assertEqual(esito.returncode, 0, esito.stderr)
        self.assertEqual([c.split(" ")[0:3] for c in chiamate],
                         [["sudo"], ["apt-get", "noninteractive", "update"],
                          ["sudo"], ["apt-get", "noninteractive", "install"]])
        self.assertIn("python3-vobject", chiamate[3])
        os.truncate(self.registro, 0)
        esito, chiamate = self.esegui([], ["cmake"], sudo=False, come_nessuno=True)
        self.assertEqual((esito.returncode, chiamate), (1, []))
        self.assertIn("apt-get install g++ make libcurl4-openssl-dev libexpat1-dev\n", esito.stderr)

    def test_un_insieme_sconosciuto(self):
        esito, chiamate = self.esegui(["prova"], [])
        self.assertEqual((esito.returncode, chiamate), (2, []))
        self.assertIn("unknown set 'prova'", esito.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
