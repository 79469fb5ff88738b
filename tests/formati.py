#!/usr/bin/env python3
"""The address files of other programs through the real program: LDIF as a desktop mail
program exports it and as an LDAP tool prints it, a mutt alias file and an abook file read
by --importa (each twice: nothing is added the second time); --esporta ldif read back by
--importa and by python-ldap's LDIF parser, --esporta mutt sourced by a real mutt.

    formati.py --programma build/rubrica [unittest options]
    formati.py --programma build-mingw/rubrica.exe --windows

The stories are those of storie.py (its Storia, in a folder of their own), with the same
--windows switch.
"""

import importlib.util
import os
import shutil
import subprocess
import sys
import unittest

import storie
from storie import Storia, importati, riga


def righe_utf8(contatti):
    """Book lines of (nome, cognome, telefono, email) texts in UTF-8, sorted."""
    return sorted(";".join(campi).encode().decode("latin-1") for campi in contatti)


def python_con_ldif():
    """A Python interpreter that has python-ldap's ldif module (Debian's python3-ldap), or
    None."""
    if importlib.util.find_spec("ldif") is not None:
        return sys.executable
    for candidato in ("/usr/bin/python3",):
        if os.path.exists(candidato) and subprocess.run(
                [candidato, "-c", "import ldif"], capture_output=True).returncode == 0:
            return candidato
    return None


# The entries of a desktop mail program's address-book export, written from the attributes
# it documents: person entries with a display name, a second address, several telephones, a
# name not in ASCII (base64), a mailing list, a contact with only an organisation.
POSTA = (
    "dn: cn=Mario Rossi,mail=mario@rossi.it\r\n"
    "objectclass: top\r\nobjectclass: person\r\nobjectclass: organizationalPerson\r\n"
    "objectclass: inetOrgPerson\r\nobjectclass: mozillaAbPersonAlpha\r\n"
    "givenName: Mario\r\nsn: Rossi\r\ncn: Mario Rossi\r\nmozillaNickname: mr\r\n"
    "mail: mario@rossi.it\r\nmozillaSecondEmail: mario@casa.it\r\nmozillaUseHtmlMail: false\r\n"
    "telephoneNumber: 06 555 1234\r\nhomePhone: 06 555 9999\r\n"
    "facsimileTelephoneNumber: 06 555 0000\r\nmobile: +39 333 111 2222\r\n"
    "modifytimestamp: 1700000000\r\n\r\n"
    "dn:: Y249SsO8cmdlbiBNw7xsbGVyLG1haWw9am1AYmVpc3BpZWwuZGU=\r\n"
    "objectclass: top\r\nobjectclass: person\r\nobjectclass: organizationalPerson\r\n"
    "objectclass: inetOrgPerson\r\nobjectclass: mozillaAbPersonAlpha\r\n"
    "givenName:: SsO8cmdlbg==\r\nsn:: TcO8bGxlcg==\r\ncn:: SsO8cmdlbiBNw7xsbGVy\r\n"
    "mail: jm@beispiel.de\r\nmodifytimestamp: 0\r\n\r\n"
    "dn: cn=Zo\\, Anna,mail=anna.zo@esempio.it\r\n"
    "objectclass: top\r\nobjectclass: person\r\nobjectclass: organizationalPerson\r\n"
    "objectclass: inetOrgPerson\r\nobjectclass: mozillaAbPersonAlpha\r\n"
    "cn: Zo, Anna\r\nmail: anna.zo@esempio.it\r\nmodifytimestamp: 0\r\n\r\n"
    "dn: cn=Amici\r\nobjectclass: top\r\nobjectclass: groupOfNames\r\ncn: Amici\r\n"
    "member: cn=Mario Rossi,mail=mario@rossi.it\r\n"
    "member: cn=Zo\\, Anna,mail=anna.zo@esempio.it\r\n\r\n"
    "dn: cn=\r\nobjectclass: top\r\nobjectclass: person\r\no: Pizzeria Da Michele\r\n"
    "telephoneNumber: 081 553 9204\r\n\r\n")
# A directory's entries as an LDAP tool prints them: its comments, the version, an entry
# whose long value is folded, a group of unique names, the search's trailer.
DIRECTORY = (
    "# extended LDIF\n#\n# LDAPv3\n# base <ou=persone,dc=esempio,dc=it> with scope subtree\n"
    "# filter: (objectclass=*)\n# requesting: ALL\n#\n\nversion: 1\n\n"
    "# verdi, persone, esempio.it\n"
    "dn: uid=verdi,ou=persone,dc=esempio,dc=it\n"
    "objectClass: inetOrgPerson\nobjectClass: organizationalPerson\nobjectClass: person\n"
    "uid: verdi\ncn: Giuseppe Verdi\nsn: Verdi\ngivenName: Giuseppe\n"
    "mail: giuseppe.verdi@esempio.it\nmail: gv@busseto.it\ntelephoneNumber: +39 0524 1\n"
    "description: una descrizione abbastanza lunga da essere piegata su due righe dallo\n"
    "  strumento\n\n"
    "# puccini, persone, esempio.it\n"
    "dn: uid=puccini,ou=persone,dc=esempio,dc=it\n"
    "objectClass: inetOrgPerson\ncn: Giacomo Antonio Puccini\nmail: gp@lucca.it\n\n"
    "# musicisti, gruppi, esempio.it\n"
    "dn: cn=musicisti,ou=gruppi,dc=esempio,dc=it\nobjectClass: groupOfUniqueNames\n"
    "cn: musicisti\nuniqueMember: uid=verdi,ou=persone,dc=esempio,dc=it\n\n"
    "# search result\nsearch: 2\nresult: 0 Success\n\n# numResponses: 4\n# numEntries: 3\n")
DA_LDIF = [("Mario", "Rossi", "+39 333 111 2222, 06 555 1234, 06 555 9999, 06 555 0000",
            "mario@rossi.it, mario@casa.it"),
           ("J\u00fcrgen", "M\u00fcller", "", "jm@beispiel.de"),
           ("Anna", "Zo", "", "anna.zo@esempio.it"),
           ("", "Pizzeria Da Michele", "081 553 9204", ""),
           ("Giuseppe", "Verdi", "+39 0524 1", "giuseppe.verdi@esempio.it, gv@busseto.it"),
           ("Giacomo Antonio", "Puccini", "", "gp@lucca.it")]

# An alias file as mutt writes and its users edit it.
ALIAS = (
    "# alias di mutt\n"
    "alias mario Mario Rossi <mario@rossi.it>\n"
    "alias anna \"Zo, Anna\" <anna.zo@esempio.it>   # dal lavoro\n"
    "alias solo solo@posta.it\n"
    "alias -group famiglia nonna nonna@casa.it (Nonna Pina)\n"
    "alias amici Luca Bianchi <luca@b.it>, solo@posta.it, \\\n"
    "    \"Neri, Carlo\" <carlo@neri.it>\n"
    "alias strano \"Costo \\$ \\`touch PRESO\\`\" <c@x.it>\n")
DA_ALIAS = [("Mario", "Rossi", "", "mario@rossi.it"), ("Anna", "Zo", "", "anna.zo@esempio.it"),
            ("solo", "", "", "solo@posta.it"), ("Nonna", "Pina", "", "nonna@casa.it"),
            ("Luca", "Bianchi", "", "luca@b.it"), ("Carlo", "Neri", "", "carlo@neri.it"),
            ("Costo $ `touch", "PRESO`", "", "c@x.it")]

# The other console address book's file, in its documented format.
ABOOK = (
    "# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n\n"
    "[0]\nname=Mario Rossi\nemail=mario@rossi.it,mario@casa.it\nphone=06 555 9999\n"
    "workphone=06 555 1234\nmobile=+39 333 111 2222\naddress=Via Roma 1\ncity=Roma\nnick=mr\n\n"
    "[1]\nname=Zo, Anna\nemail=anna.zo@esempio.it\n\n"
    "[2]\nname=Niccol\u00f2 Ferri\nemail=n@ferri.it\nnotes=una nota\n\n"
    "[3]\nnick=pina\nphone=0524 2\n\n"
    "[4]\nurl=http://esempio.it\n")
DA_ABOOK = [("Mario", "Rossi", "+39 333 111 2222, 06 555 9999, 06 555 1234",
             "mario@rossi.it, mario@casa.it"),
            ("Anna", "Zo", "", "anna.zo@esempio.it"), ("Niccol\u00f2", "Ferri", "", "n@ferri.it"),
            ("pina", "", "0524 2", "")]


class Formati(Storia):

    LIBRO = (riga("Mario", "Rossi", "+39 06 555", "mario@rossi.it")
             + riga("Anna Maria", "De Luca, Bianchi", "02,111", "anna@x.it, anna@casa.it")
             + riga("Niccol\xc3\xb2", "\xc3\x88 lungo " + "x" * 80, "", "n@x.it")
             + riga("", "", "+39 333", "")
             + riga("", "", "", "solo@posta.it")
             + riga("Costo $", "`touch PRESO` #1", "", "c@x.it")
             + riga("Mario", "Rossi", "", "mario2@rossi.it"))

    def righe_libro(self, nome):
        return sorted(self.leggi(nome).replace("\r\n", "\n").splitlines())

    def importa_due_volte(self, file, attesi, senza_dati):
        """Imports `file` (name: bytes) into a new book, checks the report and the book's
        lines, then imports them again: nothing added, the book unchanged."""
        for nome, dati in file.items():
            self.scrivi(nome, dati)
        argomenti = ["--importa"] + list(file) + ["nuova.txt"]
        self.sessione("", importati(len(attesi), "nuova.txt", 0, senza_dati),
                      argomenti=argomenti)
        self.assertEqual(self.righe_libro("nuova.txt"), righe_utf8(attesi))
        prima = self.leggi("nuova.txt")
        self.sessione("", importati(0, "nuova.txt", len(attesi), senza_dati),
                      argomenti=argomenti)
        self.assertEqual(self.leggi("nuova.txt"), prima)

    def test_ldif_of_a_mail_program_and_of_a_directory_tool(self):
        # Every number and address, the mobile first; the two groups are no contacts.
        self.importa_due_volte({"rubrica.ldif": POSTA.encode(), "ricerca.ldif": DIRECTORY.encode()},
                               DA_LDIF, 0)

    def test_a_mutt_alias_file_and_an_abook_file(self):
        # The alias of several addresses gives those with a name; nothing in a name is run.
        self.importa_due_volte({"alias": ALIAS.encode()}, DA_ALIAS, 0)
        self.assertFalse(os.path.exists(self.percorso("PRESO")))
        os.remove(self.percorso("nuova.txt"))
        # Every number and address, the mobile first; [4] has no data.
        self.importa_due_volte({"addressbook": ABOOK.encode()}, DA_ABOOK, 1)

    @unittest.skipUnless(shutil.which("abook"), "abook is not installed (prepara.sh test)")
    def test_a_file_abook_made_itself(self):
        # abook converts an LDIF export into its own file, which is read as abook wrote it.
        self.scrivi("posta.ldif", POSTA.encode())
        ambiente = dict(os.environ, HOME=self.cartella)
        subprocess.run(["abook", "--convert", "--informat", "ldif", "--infile", "posta.ldif",
                        "--outformat", "abook", "--outfile", "addressbook"], cwd=self.cartella,
                       env=ambiente, check=True, capture_output=True, timeout=60)
        self.assertTrue(self.leggi("addressbook").startswith("# abook addressbook file"))
        # abook keeps Mario Rossi's four numbers and two addresses (all taken, the mobile
        # first, in abook's order), the mailing list as a name alone, and leaves out the
        # entry named in base64 and the one without a name.
        mario = ("Mario", "Rossi", "+39 333 111 2222, 06 555 9999, 06 555 1234, 06 555 0000",
                 "mario@rossi.it, mario@casa.it")
        self.importa_due_volte({"addressbook": self.leggi("addressbook").encode("latin-1")},
                               [mario, DA_LDIF[2], ("Amici", "", "", "")], 0)

    def test_esporta_ldif_read_by_python_ldap_and_by_importa(self):
        self.scrivi("r.txt", self.LIBRO)
        self.sessione("", "", argomenti=["--esporta", "ldif", "r.txt", "r.ldif"])
        out, err, rc = self.esegui_grezzo("", argomenti=["--esporta", "ldif", "r.txt"])
        self.assertEqual((err, rc), ("", 0))
        self.assertEqual(out, self.leggi("r.ldif"))
        interprete = python_con_ldif()
        if interprete is None:
            self.skipTest("python-ldap is not installed (prepara.sh test)")
        # Every entry as python-ldap reads it: the attributes that carry the contact.
        lettore = (
            "import json, sys, ldif\n"
            "p = ldif.LDIFRecordList(open(sys.argv[1], 'rb'), process_url_schemes=[])\n"
            "p.parse()\n"
            "print(json.dumps([[dn, {k: [v.decode() for v in vs] for k, vs in e.items()}]"
            " for dn, e in p.all_records]))\n")
        esito = subprocess.run([interprete, "-c", lettore, self.percorso("r.ldif")],
                               capture_output=True, check=True, timeout=60)
        voci = storie.json.loads(esito.stdout)
        self.maxDiff = None
        classi = ["top", "person", "organizationalPerson", "inetOrgPerson", "mozillaAbPersonAlpha"]
        for _, attributi in voci:
            self.assertEqual(attributi.pop("objectclass"), classi)
        lungo = "\u00c8 lungo " + "x" * 80
        self.assertEqual(sorted(voci), sorted([
            ["cn=Anna Maria De Luca\\, Bianchi,mail=anna@x.it",
             {"givenName": ["Anna Maria"], "sn": ["De Luca, Bianchi"],
              "cn": ["Anna Maria De Luca, Bianchi"], "mail": ["anna@x.it"],
              "mozillaSecondEmail": ["anna@casa.it"], "telephoneNumber": ["02,111"]}],
            ["cn=\\+39 333", {"cn": ["+39 333"], "telephoneNumber": ["+39 333"]}],
            ["cn=Costo $ `touch PRESO` #1,mail=c@x.it",
             {"givenName": ["Costo $"], "sn": ["`touch PRESO` #1"],
              "cn": ["Costo $ `touch PRESO` #1"], "mail": ["c@x.it"]}],
            ["cn=Mario Rossi,mail=mario2@rossi.it",
             {"givenName": ["Mario"], "sn": ["Rossi"], "cn": ["Mario Rossi"],
              "mail": ["mario2@rossi.it"]}],
            ["cn=Mario Rossi,mail=mario@rossi.it",
             {"givenName": ["Mario"], "sn": ["Rossi"], "cn": ["Mario Rossi"],
              "mail": ["mario@rossi.it"], "telephoneNumber": ["+39 06 555"]}],
            ["cn=Niccol\u00f2 " + lungo + ",mail=n@x.it",
             {"givenName": ["Niccol\u00f2"], "sn": [lungo], "cn": ["Niccol\u00f2 " + lungo],
              "mail": ["n@x.it"]}],
            ["cn=solo@posta.it,mail=solo@posta.it", {"cn": ["solo@posta.it"], "mail": ["solo@posta.it"]}],
        ]))
        # Read back, every contact is itself, both addresses of the list included.
        self.sessione("", importati(7, "copia.txt", 0, 0),
                      argomenti=["--importa", "r.ldif", "copia.txt"])
        self.assertEqual(self.righe_libro("copia.txt"), self.righe_libro("r.txt"))

    def espansioni(self, alias, chiavi):
        """What a real mutt makes of each of `chiavi` with the file `alias` sourced."""
        self.scrivi("muttrc", "set alias_file=/dev/null\nsource %s\n" % self.percorso(alias))
        ambiente = dict(os.environ, HOME=self.cartella, LC_ALL="C.UTF-8")
        esito = subprocess.run(["mutt", "-n", "-F", self.percorso("muttrc"), "-A"] + chiavi,
                               cwd=self.cartella, env=ambiente, capture_output=True, timeout=60)
        self.assertEqual(esito.stderr, b"")
        return esito.stdout.decode().splitlines()

    def test_esporta_mutt_sourced_by_mutt(self):
        self.scrivi("r.txt", self.LIBRO)
        self.sessione("", "", argomenti=["--esporta", "mutt", "r.txt", "alias"])
        out, err, rc = self.esegui_grezzo("", argomenti=["--esporta", "mutt", "r.txt"])
        self.assertEqual((out, err, rc), (self.leggi("alias"), "", 0))
        linee = self.leggi("alias").split("\n")
        self.assertEqual(linee.pop(), "")
        chiavi = [linea.split(" ")[1] for linea in linee]
        lungo = "e-lungo-" + "x" * 80
        self.assertEqual(chiavi, ["solo", "anna-maria-de-luca-bianchi", "anna-maria-de-luca-bianchi-2",
                                  "mario-rossi", "mario-rossi-2", "costo-touch-preso-1",
                                  "niccolo-" + lungo])
        if not shutil.which("mutt"):
            self.skipTest("mutt is not installed (prepara.sh test)")
        self.assertEqual(self.espansioni("alias", chiavi), [
            "solo@posta.it", "\"Anna Maria De Luca, Bianchi\" <anna@x.it>",
            "\"Anna Maria De Luca, Bianchi\" <anna@casa.it>",
            "Mario Rossi <mario2@rossi.it>", "Mario Rossi <mario@rossi.it>",
            "\"`touch PRESO` #1, Costo $\" <c@x.it>",
            "\"\u00c8 lungo " + "x" * 80 + ", Niccol\u00f2\" <n@x.it>"])
        # Sourcing the file ran nothing.
        self.assertFalse(os.path.exists(self.percorso("PRESO")))
        # The keys stay as they were when other contacts come.
        self.scrivi("r.txt", self.LIBRO + riga("Zeno", "Cosini", "", "zeno@trieste.it")
                    + riga("Anna", "Bianchi", "", "ab@x.it"))
        self.sessione("", "", argomenti=["--esporta", "mutt", "r.txt", "alias"])
        dopo = self.leggi("alias").split("\n")
        for linea in linee:
            self.assertIn(linea, dopo)
        # Imported, the file gives its contacts back, without their telephones; but a name
        # that neither order splits back ("Anna Maria De Luca, Bianchi") splits at its
        # comma, and a contact without a name takes its key.
        self.sessione("", importati(9, "copia.txt", 0, 0),
                      argomenti=["--importa", "alias", "copia.txt"])
        self.assertEqual(self.righe_libro("copia.txt"), righe_utf8([
            ("solo", "", "", "solo@posta.it"),
            ("Bianchi", "Anna Maria De Luca", "", "anna@x.it"),
            ("Bianchi", "Anna Maria De Luca", "", "anna@casa.it"),
            ("Mario", "Rossi", "", "mario@rossi.it"), ("Mario", "Rossi", "", "mario2@rossi.it"),
            ("Costo $", "`touch PRESO` #1", "", "c@x.it"),
            ("Niccol\u00f2", "\u00c8 lungo " + "x" * 80, "", "n@x.it"),
            ("Zeno", "Cosini", "", "zeno@trieste.it"), ("Anna", "Bianchi", "", "ab@x.it")]))


if __name__ == "__main__":
    storie.main()
