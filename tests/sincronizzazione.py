#!/usr/bin/env python3
"""Stories of --sincronizza against real CardDAV servers started here.

Each server runs on 127.0.0.1 at a free port in a temporary folder and is stopped at the end:
Radicale with htpasswd authentication (user mario, password segreta), Xandikos without,
Cyrus's httpd (carddav module, sasldb: it needs root, and drops to the cyrus user),
sabre/dav 1.8 under `php -S`, with Digest and with Basic, and DAViCal under Apache on a
PostgreSQL of its own (root too: PostgreSQL runs as the postgres user). A server that is not installed
skips its stories, but fails them in CI (CI=true), where prepara.sh installs them all.
The stories drive the real program and look at both sides afterwards: the book's lines and
the cards on the server, fetched and changed here through plain HTTP as a phone would.
A server that misbehaves (cuts its listings short, refuses cards, lists weak ETags) is
Xandikos behind ProxyDifettoso, a proxy on 127.0.0.1 that changes its answers.

    sincronizzazione.py --programma build/rubrica [unittest options]
    sincronizzazione.py --programma build-mingw/rubrica.exe --windows

With --windows the program is the Windows build run under Wine, in a Wine prefix of the
driver's own (removed at the end), given the book's name relative to its folder; its netrc
is the prefix user's %USERPROFILE%\\_netrc. The stories that kill the program, HTTPS with a
test CA (Wine trusts its own certificate store, not the test's file), Digest (Wine's WinHTTP
has none), the password asked at a terminal and missing libraries run on POSIX only.
"""

import argparse
import base64
import http.client
import os
import pty
import random
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
import xml.etree.ElementTree as ET

from vino import prefisso_wine

PROGRAMMA = None
WINDOWS = False
PROFILO_WINE = None  # the Wine user's profile folder, where _netrc goes
IN_VOLO = 4  # the most requests the program sends at once (1 on Windows)
UTENTE, PASSWORD = "mario", "segreta"
MKCOL = ('<?xml version="1.0"?><D:mkcol xmlns:D="DAV:" '
         'xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype>'
         '<D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>')
RESOCONTO = re.compile(
    r"^(Prova: )?Sincronizzata '(.*)': qui (\d+) aggiunti, (\d+) modificati, (\d+) eliminati; "
    r"sul server (\d+) aggiunti, (\d+) modificati, (\d+) eliminati; (\d+) conflitti\n$")


def solo_posix(motivo):
    """Skips the story when the program is the Windows build."""
    def decoratore(storia):
        def avvolta(self, *argomenti):
            if WINDOWS:
                self.skipTest(motivo)
            return storia(self, *argomenti)
        avvolta.__name__ = storia.__name__
        return avvolta
    return decoratore


def porta_libera():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def attendi_porta(porta, processo, secondi=20):
    fine = time.monotonic() + secondi
    while time.monotonic() < fine:
        if processo.poll() is not None:
            raise RuntimeError("il server di prova si e' fermato all'avvio")
        try:
            socket.create_connection(("127.0.0.1", porta), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("il server di prova non risponde")


SABRE = r"""<?php
// sabre/dav's CardDAV server over the sqlite file beside this script: one principal, its
// users' table (digesta1 = md5(user:realm:password)) checked by Digest, or by Basic when
// SABRE_AUTH=basic.
$pdo = new PDO('sqlite:' . __DIR__ . '/dati.sqlite');
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
require_once 'Sabre/autoload.php';
class BasicDaTabella extends Sabre\DAV\Auth\Backend\AbstractBasic {
    private $pdo;
    public function __construct($pdo) { $this->pdo = $pdo; }
    protected function validateUserPass($utente, $password) {
        $q = $this->pdo->prepare('SELECT digesta1 FROM users WHERE username = ?');
        $q->execute(array($utente));
        $riga = $q->fetch();
        return $riga && $riga['digesta1'] === md5("$utente:SabreDAV:$password");
    }
}
$auth = getenv('SABRE_AUTH') === 'basic' ? new BasicDaTabella($pdo)
                                         : new Sabre\DAV\Auth\Backend\PDO($pdo);
$principali = new Sabre\DAVACL\PrincipalBackend\PDO($pdo);
$server = new Sabre\DAV\Server(array(
    new Sabre\DAVACL\PrincipalCollection($principali),
    new Sabre\CardDAV\AddressBookRoot($principali, new Sabre\CardDAV\Backend\PDO($pdo))));
$server->setBaseUri('/');
$server->addPlugin(new Sabre\DAV\Auth\Plugin($auth, 'SabreDAV'));
$server->addPlugin(new Sabre\CardDAV\Plugin());
$server->addPlugin(new Sabre\DAVACL\Plugin());
$server->exec();
"""

# The tables sabre/dav 1.8's PDO backends read, as its sqlite examples make them.
SABRE_TABELLE = """
CREATE TABLE principals (id INTEGER PRIMARY KEY ASC, uri TEXT, email TEXT, displayname TEXT,
                         vcardurl TEXT, UNIQUE(uri));
CREATE TABLE groupmembers (id INTEGER PRIMARY KEY ASC, principal_id INTEGER, member_id INTEGER,
                           UNIQUE(principal_id, member_id));
CREATE TABLE users (id INTEGER PRIMARY KEY ASC, username TEXT, digesta1 TEXT, UNIQUE(username));
CREATE TABLE addressbooks (id INTEGER PRIMARY KEY ASC, principaluri TEXT, displayname TEXT,
                           uri TEXT, description TEXT, ctag INTEGER);
CREATE TABLE cards (id INTEGER PRIMARY KEY ASC, addressbookid INTEGER, carddata BLOB, uri TEXT,
                    lastmodified INTEGER);
"""

CYRUS = "/usr/lib/cyrus/bin/master"
POSTGRES = "/usr/lib/postgresql/15/bin"
DAVICAL = "/usr/share/davical"

# Apache for DAViCal: only 127.0.0.1, prefork with mod_php, the well-known name rewritten as
# DAViCal's own .htaccess does; PGHOST points DAViCal (Debian's /etc/davical/config.php:
# database davical, user davical_app) at the folder's PostgreSQL socket, from Apache's own
# environment (where libpq reads it).
APACHE_DAVICAL = """ServerRoot /etc/apache2
PidFile {d}/apache/httpd.pid
DefaultRuntimeDir {d}/apache
Listen 127.0.0.1:{porta}
ServerName 127.0.0.1
LoadModule mpm_prefork_module /usr/lib/apache2/modules/mod_mpm_prefork.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so
LoadModule dir_module /usr/lib/apache2/modules/mod_dir.so
LoadModule rewrite_module /usr/lib/apache2/modules/mod_rewrite.so
LoadModule env_module /usr/lib/apache2/modules/mod_env.so
LoadModule php_module /usr/lib/apache2/modules/libphp8.2.so
ErrorLog {d}/apache/error.log
TypesConfig /etc/mime.types
StartServers 2
DocumentRoot {davical}/htdocs
DirectoryIndex index.php
<FilesMatch "\\.php$">
  SetHandler application/x-httpd-php
</FilesMatch>
<Directory {davical}/htdocs>
  Require all granted
  AllowOverride None
</Directory>
RewriteEngine On
RewriteRule ^/\\.well-known/(caldav|carddav)$ /caldav.php/ [R=301,L]
User www-data
Group www-data
"""


def manca(programma, perche):
    """Stops a story whose server is not installed here: a failure in CI (CI=true), where
    prepara.sh installs every server, a skip elsewhere."""
    if shutil.which(programma) or os.path.exists(programma):
        return
    testo = f"{programma} non installato: {perche}"
    if os.environ.get("CI") == "true":
        raise RuntimeError(testo)
    raise unittest.SkipTest(testo)


class Server:
    """A CardDAV server of its own, in a temporary folder, on a free port: Radicale with
    htpasswd (Basic), Xandikos without authentication, Cyrus's httpd with sasldb (Basic),
    sabre/dav under `php -S` (Digest, or Basic with tipo "sabre-basic") and DAViCal under
    Apache on its own PostgreSQL (Basic)."""

    def __init__(self, tipo, https=None):
        self.tipo = tipo
        self.cartella = tempfile.mkdtemp(prefix="rubrica-dav-")
        self.porta = porta_libera()
        self.https = https
        self.autenticato = tipo != "xandikos"
        self.digest = tipo == "sabre"
        self.nonce = None  # the last Digest challenge's parameters, and its count
        self.log = open(os.path.join(self.cartella, "log"), "w")
        self.processo = self.postgres = None
        try:
            ambiente = None
            if tipo == "radicale":
                utenti = os.path.join(self.cartella, "utenti")
                subprocess.run(["htpasswd", "-bcB", utenti, UTENTE, PASSWORD], check=True,
                               stderr=subprocess.DEVNULL)
                subprocess.run(["htpasswd", "-bB", utenti, "lucia", "lucia"], check=True,
                               stderr=subprocess.DEVNULL)
                conf = os.path.join(self.cartella, "conf")
                with open(conf, "w") as f:
                    f.write(f"[server]\nhosts = 127.0.0.1:{self.porta}\n")
                    if https:
                        f.write(f"ssl = True\ncertificate = {https[0]}\nkey = {https[1]}\n")
                    f.write(f"[auth]\ntype = htpasswd\nhtpasswd_filename = {utenti}\n"
                            "htpasswd_encryption = bcrypt\n"
                            f"[storage]\nfilesystem_folder = {self.cartella}/dati\n"
                            "[rights]\ntype = owner_only\n[logging]\nlevel = info\n")
                comando = ["radicale", "--config", conf]
                self.casa, self.predefinita = f"/{UTENTE}/", None
                self.principale = self.casa
            elif tipo == "xandikos":
                comando = ["xandikos", "--defaults", "-d", os.path.join(self.cartella, "dati"),
                           "-p", str(self.porta), "-l", "127.0.0.1"]
                self.casa = "/user/contacts/"
                self.predefinita = "/user/contacts/addressbook/"
                self.principale = "/user/"
            elif tipo == "davical":
                comando = self.prepara_davical()
                ambiente = dict(os.environ, PGHOST=os.path.join(self.cartella, "prese"))
                self.casa = self.principale = f"/caldav.php/{UTENTE}/"
                self.predefinita = None  # a new user has no address book
            elif tipo == "cyrus":
                comando = self.prepara_cyrus()
                self.casa = f"/dav/addressbooks/user/{UTENTE}/"
                self.predefinita = self.casa + "Default/"
                self.principale = f"/dav/principals/user/{UTENTE}/"
            else:
                comando = self.prepara_sabre()
                ambiente = dict(os.environ,
                                SABRE_AUTH="basic" if tipo == "sabre-basic" else "digest")
                self.casa = f"/addressbooks/{UTENTE}/"
                self.predefinita = self.casa + "contacts/"
                self.principale = f"/principals/{UTENTE}/"
            self.processo = subprocess.Popen(comando, stdin=subprocess.DEVNULL, stdout=self.log,
                                             stderr=subprocess.STDOUT, env=ambiente,
                                             cwd=self.cartella,
                                             # Cyrus's master and Apache signal their whole
                                             # process group when they stop.
                                             start_new_session=tipo in ("cyrus", "davical"))
            attendi_porta(self.porta, self.processo)
            if tipo == "cyrus":
                self.accedi_cyrus()
            if tipo == "davical":
                # Apache's own children answer once its pid file is there.
                fine = time.monotonic() + 20
                while not os.path.exists(os.path.join(self.cartella, "apache", "httpd.pid")):
                    if time.monotonic() > fine:
                        raise RuntimeError("Apache non parte")
                    time.sleep(0.05)
        except BaseException:
            self.ferma()
            raise

    def prepara_cyrus(self):
        """Cyrus's master with its own configuration in the folder: httpd with the carddav
        module on 127.0.0.1 only, imapd on a UNIX socket in the folder (no TCP port), the
        user in a sasldb of the folder. It runs as root and drops to the cyrus user."""
        manca(CYRUS, "cyrus-imapd e cyrus-caldav (prepara.sh test)")
        manca("saslpasswd2", "sasl2-bin (prepara.sh test)")
        if os.geteuid() != 0:
            raise unittest.SkipTest("Cyrus parte solo da root")
        d = self.cartella
        for c in ("conf", "spool", "prese", "run"):
            os.mkdir(os.path.join(d, c))
        conf = os.path.join(d, "imapd.conf")
        with open(conf, "w") as f:
            f.write(f"configdirectory: {d}/conf\npartition-default: {d}/spool\n"
                    "servername: rubrica-prova\nsasl_pwcheck_method: auxprop\n"
                    f"sasl_auxprop_plugin: sasldb\nsasl_sasldb_path: {d}/sasldb2\n"
                    "sasl_mech_list: PLAIN\nallowplaintext: yes\nhttpmodules: carddav\n"
                    "autocreate_quota: 0\n"
                    f"idlesocket: {d}/prese/idle\nlmtpsocket: {d}/prese/lmtp\n"
                    f"notifysocket: {d}/prese/notify\nmboxname_lockpath: {d}/run/lock\n"
                    f"proc_path: {d}/run/proc\nmaster_pid_file: {d}/run/master.pid\n"
                    "syslog_prefix: rubrica-cyrus\n")
        # Each service is given the configuration too: without -C it reads Debian's.
        with open(os.path.join(d, "cyrus.conf"), "w") as f:
            f.write(f'START {{\n  recover cmd="ctl_cyrusdb -C {conf} -r"\n}}\n'
                    f'SERVICES {{\n  http cmd="httpd -C {conf}" listen="127.0.0.1:{self.porta}"'
                    f' prefork=0\n  imap cmd="imapd -C {conf}" listen="{d}/prese/imap"'
                    " prefork=0\n}\nEVENTS {\n}\nDAEMON {\n}\n")
        subprocess.run(["saslpasswd2", "-c", "-p", "-f", f"{d}/sasldb2", "-u", "rubrica-prova",
                        UTENTE], input=PASSWORD.encode(), check=True)
        shutil.chown(d, "cyrus", "mail")
        for radice, cartelle, file in os.walk(d):
            for nome in cartelle + file:
                shutil.chown(os.path.join(radice, nome), "cyrus", "mail")
        return [CYRUS, "-C", conf, "-M", os.path.join(d, "cyrus.conf"), "-p",
                os.path.join(d, "run", "master.pid")]

    def prepara_davical(self):
        """PostgreSQL in the folder (its socket there, no TCP port; run as the postgres
        user), DAViCal's database made by its own script and the user added with SQL
        ("**PASSWORD" is DAViCal's plain form), then Apache in the foreground for it."""
        manca(os.path.join(POSTGRES, "initdb"), "postgresql (prepara.sh test)")
        manca(os.path.join(DAVICAL, "dba", "create-database.sh"), "davical (prepara.sh test)")
        manca("apache2", "apache2 e libapache2-mod-php8.2 (prepara.sh test)")
        if os.geteuid() != 0:
            raise unittest.SkipTest("PostgreSQL e Apache per DAViCal partono qui solo da root")
        d = self.cartella
        os.chmod(d, 0o755)
        for c in ("pg", "prese", "apache"):
            os.mkdir(os.path.join(d, c))
        for c in ("pg", "prese"):
            shutil.chown(os.path.join(d, c), "postgres")
        q = {"stdout": self.log, "stderr": subprocess.STDOUT, "check": True, "user": "postgres",
             "cwd": "/tmp"}
        subprocess.run([os.path.join(POSTGRES, "initdb"), "-D", f"{d}/pg", "-A", "trust", "-U",
                        "postgres"], **q)
        self.postgres = subprocess.Popen(
            [os.path.join(POSTGRES, "postgres"), "-D", f"{d}/pg", "-c", "listen_addresses=",
             "-c", f"unix_socket_directories={d}/prese"], stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=subprocess.STDOUT, user="postgres", cwd="/tmp",
            start_new_session=True)
        fine = time.monotonic() + 20
        while subprocess.run([os.path.join(POSTGRES, "pg_isready"), "-q", "-h", f"{d}/prese",
                              "-U", "postgres"]
                             ).returncode != 0:
            if time.monotonic() > fine or self.postgres.poll() is not None:
                raise RuntimeError("PostgreSQL non parte")
            time.sleep(0.05)
        ambiente = dict(os.environ, PGHOST=f"{d}/prese", PGUSER="postgres")
        subprocess.run([os.path.join(DAVICAL, "dba", "create-database.sh"), "davical",
                        uuid.uuid4().hex], env=ambiente, **q)
        subprocess.run(["psql", "-qX", "-d", "davical", "-c",
                        "INSERT INTO usr (user_no, active, username, password, fullname, email) "
                        f"VALUES (nextval('usr_user_no_seq'), true, '{UTENTE}', '**{PASSWORD}', "
                        f"'{UTENTE}', '{UTENTE}@x.it'); INSERT INTO principal (type_id, user_no, "
                        "displayname, default_privileges) SELECT 1, user_no, fullname, "
                        f"'000000000000000000000000' FROM usr WHERE username = '{UTENTE}'"],
                       env=ambiente, **q)
        with open(os.path.join(d, "apache", "httpd.conf"), "w") as f:
            f.write(APACHE_DAVICAL.format(d=d, porta=self.porta, davical=DAVICAL))
        return ["apache2", "-f", os.path.join(d, "apache", "httpd.conf"), "-DFOREGROUND"]

    def accedi_cyrus(self):
        """One IMAP login on the folder's socket: it makes the user's INBOX, without which
        httpd makes no address book for the user."""
        fine = time.monotonic() + 20
        while not os.path.exists(os.path.join(self.cartella, "prese", "imap")):
            if time.monotonic() > fine:
                raise RuntimeError("Cyrus non apre il suo imap")
            time.sleep(0.05)
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(20)
            s.connect(os.path.join(self.cartella, "prese", "imap"))
            f = s.makefile("rwb")
            f.readline()
            f.write(f"a LOGIN {UTENTE} {PASSWORD}\r\n".encode())
            f.flush()
            risposta = f.readline()
            if not risposta.startswith(b"a OK"):
                raise RuntimeError(f"Cyrus rifiuta l'accesso: {risposta!r}")
            f.write(b"b LOGOUT\r\n")
            f.flush()
            f.read()

    def prepara_sabre(self):
        """sabre/dav's server.php and its sqlite tables in the folder, served by `php -S`."""
        import hashlib
        import sqlite3
        manca("php", "php-cli, php-sqlite3 e php-sabre-dav (prepara.sh test)")
        if not os.path.exists("/usr/share/php/Sabre/autoload.php"):
            manca("/usr/share/php/Sabre/autoload.php", "php-sabre-dav (prepara.sh test)")
        with open(os.path.join(self.cartella, "server.php"), "w") as f:
            f.write(SABRE)
        a1 = hashlib.md5(f"{UTENTE}:SabreDAV:{PASSWORD}".encode()).hexdigest()
        db = sqlite3.connect(os.path.join(self.cartella, "dati.sqlite"))
        db.executescript(SABRE_TABELLE)
        db.execute("INSERT INTO principals (uri, email, displayname) VALUES (?, ?, ?)",
                   (f"principals/{UTENTE}", f"{UTENTE}@x.it", UTENTE))
        db.execute("INSERT INTO users (username, digesta1) VALUES (?, ?)", (UTENTE, a1))
        db.execute("INSERT INTO addressbooks (principaluri, displayname, uri, description, ctag)"
                   " VALUES (?, 'Contatti', 'contacts', '', 1)", (f"principals/{UTENTE}",))
        db.commit()
        db.close()
        return ["php", "-S", f"127.0.0.1:{self.porta}", "server.php"]

    def ferma(self):
        for processo in (getattr(self, "processo", None), getattr(self, "postgres", None)):
            if processo is None or processo.poll() is not None:
                continue
            processo.terminate()
            try:
                processo.wait(10)
            except subprocess.TimeoutExpired:
                processo.kill()
                processo.wait()
        self.log.close()
        shutil.rmtree(self.cartella, ignore_errors=True)

    def url(self, percorso="/", utente=True):
        schema = "https" if self.https else "http"
        chi = f"{UTENTE}@" if utente and self.autenticato else ""
        return f"{schema}://{chi}127.0.0.1:{self.porta}{percorso}"

    def richiesta(self, metodo, percorso, corpo=None, intestazioni=None, utente=UTENTE,
                  password=PASSWORD, di_nuovo=False):
        if self.https:
            import ssl
            contesto = ssl.create_default_context(cafile=self.https[2])
            conn = http.client.HTTPSConnection("127.0.0.1", self.porta, context=contesto,
                                               timeout=30)
        else:
            conn = http.client.HTTPConnection("127.0.0.1", self.porta, timeout=30)
        h = dict(intestazioni or {})
        if self.digest and self.nonce:
            h["Authorization"] = self.risposta_digest(metodo, percorso, utente, password)
        elif self.autenticato and not self.digest:
            h["Authorization"] = "Basic " + base64.b64encode(
                f"{utente}:{password}".encode()).decode()
        if isinstance(corpo, str):
            corpo = corpo.encode()
        conn.request(metodo, percorso, body=corpo, headers=h)
        r = conn.getresponse()
        dati = r.read()
        conn.close()
        sfida = r.getheader("WWW-Authenticate", "")
        if r.status == 401 and self.digest and sfida.startswith("Digest ") and not di_nuovo:
            # A new challenge: answered once, and kept for the requests after.
            self.nonce = [{k.lower(): v1 or v2 for k, v1, v2 in re.findall(
                r'(\w+)\s*=\s*(?:"([^"]*)"|([^\s,]*))', sfida[len("Digest "):])}, 0]
            return self.richiesta(metodo, percorso, corpo, intestazioni, utente, password, True)
        return r.status, dict(r.getheaders()), dati

    def risposta_digest(self, metodo, percorso, utente, password):
        """The Authorization of a request under the last Digest challenge (MD5, qop=auth)."""
        import hashlib

        def md5(testo):
            return hashlib.md5(testo.encode()).hexdigest()
        sfida = self.nonce[0]
        self.nonce[1] += 1
        nc, cnonce = f"{self.nonce[1]:08x}", uuid.uuid4().hex[:16]
        ha1 = md5(f"{utente}:{sfida['realm']}:{password}")
        ha2 = md5(f"{metodo}:{percorso}")
        risposta = md5(f"{ha1}:{sfida['nonce']}:{nc}:{cnonce}:auth:{ha2}")
        campi = (f'username="{utente}", realm="{sfida["realm"]}", nonce="{sfida["nonce"]}", '
                 f'uri="{percorso}", qop=auth, nc={nc}, cnonce="{cnonce}", '
                 f'response="{risposta}"')
        if "opaque" in sfida:
            campi += f', opaque="{sfida["opaque"]}"'
        return "Digest " + campi

    def nuova_rubrica(self, utente=UTENTE, password=PASSWORD):
        casa = f"/{utente}/" if self.tipo == "radicale" else self.casa
        percorso = casa + uuid.uuid4().hex[:10] + "/"
        stato, _, _ = self.richiesta("MKCOL", percorso, MKCOL,
                                     {"Content-Type": "application/xml"}, utente, password)
        assert stato == 201, stato
        return percorso

    def schede(self, rubrica):
        """Every card of the address book: {href: vCard text}."""
        stato, _, corpo = self.richiesta(
            "PROPFIND", rubrica, '<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>',
            {"Depth": "1", "Content-Type": "application/xml"})
        assert stato == 207, stato
        hrefs = []
        for r in ET.fromstring(corpo).iter("{DAV:}response"):
            href = r.find("{DAV:}href").text
            if href.rstrip("/") != rubrica.rstrip("/"):
                hrefs.append(href)
        schede = {}
        for href in hrefs:
            stato, _, testo = self.richiesta("GET", href)
            assert stato == 200, (href, stato)
            schede[href] = testo.decode()
        return schede

    def metti(self, href, testo):
        stato, _, _ = self.richiesta("PUT", href, testo, {"Content-Type": "text/vcard"})
        assert stato in (200, 201, 204), stato

    def togli(self, href):
        stato, _, _ = self.richiesta("DELETE", href)
        assert stato in (200, 204), stato


class ProxyDigest:
    """A reverse proxy in front of a server, on a free port, that lets through only requests
    with HTTP Digest authentication (MD5, qop=auth) for UTENTE and PASSWORD. Every other
    request is answered 401 with a new challenge, and so is a request whose nonce count does
    not grow past the last one its nonce was let in with (a client that shares a challenge
    between requests sent at once must count them in the order they arrive). It records the
    Authorization schemes it was sent and how many requests passed its check."""

    REGNO = "rubrica di prova"

    def __init__(self, porta_server):
        import hashlib
        import http.server
        import threading
        proxy = self
        self.schemi = []
        self.autenticate = 0
        self.nonce = set()
        self.conteggi = {}  # nonce: the last nonce count let in
        self.blocco = threading.Lock()

        def md5(testo):
            return hashlib.md5(testo.encode()).hexdigest()

        def parametri(valore):
            return {k.lower(): v1 if v1 else v2 for k, v1, v2 in
                    re.findall(r'(\w+)\s*=\s*(?:"([^"]*)"|([^\s,]*))', valore)}

        class Gestore(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *argomenti):
                pass

            def autenticata(self):
                testo = self.headers.get("Authorization", "")
                with proxy.blocco:
                    proxy.schemi.append(testo.split(" ", 1)[0])
                if not testo.startswith("Digest "):
                    return False
                p = parametri(testo[len("Digest "):])
                if (p.get("username") != UTENTE or p.get("realm") != proxy.REGNO or
                        p.get("nonce") not in proxy.nonce or p.get("uri") != self.path or
                        p.get("qop") != "auth" or p.get("algorithm", "MD5").upper() != "MD5"):
                    return False
                ha1 = md5(f"{UTENTE}:{proxy.REGNO}:{PASSWORD}")
                ha2 = md5(f"{self.command}:{p['uri']}")
                atteso = md5(f"{ha1}:{p['nonce']}:{p.get('nc')}:{p.get('cnonce')}:auth:{ha2}")
                if p.get("response") != atteso:
                    return False
                conteggio = int(p.get("nc") or "0", 16)
                with proxy.blocco:
                    if conteggio <= proxy.conteggi.get(p["nonce"], 0):
                        return False
                    proxy.conteggi[p["nonce"]] = conteggio
                return True

            def inoltra(self):
                lunghezza = int(self.headers.get("Content-Length") or 0)
                corpo = self.rfile.read(lunghezza) if lunghezza else None
                if not self.autenticata():
                    nonce = uuid.uuid4().hex
                    with proxy.blocco:
                        proxy.nonce.add(nonce)
                    rifiuto = b"401 non autorizzato\n"
                    self.send_response(401)
                    self.send_header("WWW-Authenticate",
                                     f'Digest realm="{proxy.REGNO}", qop="auth", '
                                     f'algorithm=MD5, nonce="{nonce}"')
                    self.send_header("Content-Length", str(len(rifiuto)))
                    self.end_headers()
                    self.wfile.write(rifiuto)
                    return
                with proxy.blocco:
                    proxy.autenticate += 1
                intestazioni = {k: v for k, v in self.headers.items()
                                if k.lower() not in ("authorization", "connection")}
                conn = http.client.HTTPConnection("127.0.0.1", porta_server, timeout=30)
                conn.request(self.command, self.path, body=corpo, headers=intestazioni)
                r = conn.getresponse()
                dati = r.read()
                conn.close()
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
        self.porta = self.server.server_address[1]
        self.filo = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.filo.start()

    def ferma(self):
        self.server.shutdown()
        self.server.server_close()


class ProxyDifettoso:
    """A reverse proxy in front of a server, on a free port, that makes it misbehave as the
    stories ask, through its attributes (changed between syncs):

    tronca: None, or the number of cards a listing (a PROPFIND of Depth 1 or a
      sync-collection REPORT) keeps, the rest cut off with a 507 response for the
      collection (DAV:number-of-matches-within-limits);
    continua: with tronca, the sync-collection answer gives a token that asks for the rest
      (the server's own token comes with the last part); without, every part it gives is the
      first again, with the same token;
    tronca_propfind: False leaves the plain listing whole while the sync-collection is cut;
    senza_etag: None, or the href of a card listed with its ETag in a 404 propstat;
    rifiuta: {text: HTTP status}: a PUT of a card holding the text is answered so;
    rifiuta_eliminazioni: None, or the HTTP status every DELETE is answered with;
    cambia_sempre: every If-Match is answered 412, as for a card that changes all the time;
    deboli: every ETag the server gives is made weak (W/"..."), and an If-Match with a weak
      tag is answered 412, as the strong comparison HTTP asks for always fails;
    query: None, or what an addressbook-query REPORT meets: an HTTP status it is answered
      with, "tronca" (its answer cut after 50 cards with a 507 response), "senza_etag" (its
      first card's ETag in a 404 propstat) or "manca" (its first card left out);
    put_senza_etag: a PUT's answer loses its ETag, and the card is stored with a REV line
      the server adds, as DAViCal does;
    senza_dati: the cards' data are taken out of sync-collection answers;
    ritardo: the seconds each request waits before it is handled, as a server's work;
    in_fila: requests handled one at a time, each waiting for the one before to end, as a
      server that serialises them (otherwise side by side).

    It records the requests it was sent: (method, path, If-Match), and in `report` the kind
    of each REPORT (the root element of its body); `schede_date` counts the cards whose
    data it gave (address-data in REPORT answers, and GETs); `in_volo_massimo` is the most
    requests it held at once (handled or waiting their turn), `accodate` how many came
    while another was held."""

    def __init__(self, porta_server, collezione):
        import http.server
        import threading
        proxy = self
        self.tronca = None
        self.continua = False
        self.tronca_propfind = True
        self.senza_etag = None
        self.rifiuta = {}
        self.rifiuta_eliminazioni = None
        self.cambia_sempre = False
        self.deboli = False
        self.query = None
        self.put_senza_etag = False
        self.senza_dati = False
        self.ritardo = 0.0
        self.in_fila = False
        self.in_corso = self.in_volo_massimo = self.accodate = 0
        self.fila = threading.Lock()
        self.richieste = []
        self.report = []
        self.schede_date = 0
        self.parti = {}  # token -> the responses still to give, and the server's token
        self.blocco = threading.Lock()
        D = "{DAV:}"
        ET.register_namespace("d", "DAV:")
        ET.register_namespace("c", "urn:ietf:params:xml:ns:carddav")

        def debole(etag):
            return etag if etag.startswith("W/") else "W/" + etag

        def risposta_507():
            r = ET.Element(D + "response")
            ET.SubElement(r, D + "href").text = collezione
            ET.SubElement(r, D + "status").text = "HTTP/1.1 507 Insufficient Storage"
            ET.SubElement(ET.SubElement(r, D + "error"), D + "number-of-matches-within-limits")
            return r

        def della_collezione(r):
            href = r.findtext(D + "href") or ""
            return href.rstrip("/") == collezione.rstrip("/")

        def senza_etag(r):
            """Moves a card's getetag into a 404 propstat."""
            for ps in r.findall(D + "propstat"):
                prop = ps.find(D + "prop")
                etag = prop.find(D + "getetag") if prop is not None else None
                if etag is None or not (ps.findtext(D + "status") or "").split()[1:2] == ["200"]:
                    continue
                prop.remove(etag)
                nuovo = ET.SubElement(r, D + "propstat")
                ET.SubElement(ET.SubElement(nuovo, D + "prop"), D + "getetag")
                ET.SubElement(nuovo, D + "status").text = "HTTP/1.1 404 Not Found"

        def cambia(dati, elenco, sincro):
            radice = ET.fromstring(dati)
            risposte = radice.findall(D + "response")
            if proxy.senza_etag is not None and elenco:
                for r in risposte:
                    if r.findtext(D + "href") == proxy.senza_etag:
                        senza_etag(r)
            if proxy.senza_dati and sincro:
                for prop in radice.iter(D + "prop"):
                    for e in prop.findall("{urn:ietf:params:xml:ns:carddav}address-data"):
                        prop.remove(e)
            if proxy.deboli:
                for e in radice.iter(D + "getetag"):
                    if e.text:
                        e.text = debole(e.text.strip())
            if elenco and proxy.tronca is not None and (sincro or proxy.tronca_propfind):
                schede = [r for r in risposte if not della_collezione(r)]
                if len(schede) > proxy.tronca:
                    resto = schede[proxy.tronca:]
                    for r in resto:
                        radice.remove(r)
                    token = radice.find(D + "sync-token")
                    if token is not None:
                        radice.remove(token)
                    radice.append(risposta_507())
                    if token is not None:
                        if proxy.continua:
                            nuovo = f"http://proxy/parte/{uuid.uuid4().hex}"
                            with proxy.blocco:
                                proxy.parti[nuovo] = (resto, token.text)
                            token.text = nuovo
                        else:
                            token.text = "http://proxy/parziale"
                        radice.append(token)
            return ET.tostring(radice, xml_declaration=True, encoding="utf-8")

        def guasta_query(dati):
            radice = ET.fromstring(dati)
            schede = [r for r in radice.findall(D + "response") if not della_collezione(r)]
            if proxy.query == "tronca":
                for r in schede[50:]:
                    radice.remove(r)
                radice.append(risposta_507())
            elif proxy.query == "senza_etag":
                senza_etag(schede[0])
            elif proxy.query == "manca":
                radice.remove(schede[0])
            return ET.tostring(radice, xml_declaration=True, encoding="utf-8")

        def continuazione(token):
            """The rest of a cut listing, cut again when it is still too long."""
            with proxy.blocco:
                resto, vero = proxy.parti.pop(token)
            radice = ET.Element(D + "multistatus")
            for r in resto:
                radice.append(r)
            ET.SubElement(radice, D + "sync-token").text = vero
            return cambia(ET.tostring(radice), True, True)

        class Gestore(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *argomenti):
                pass

            def rispondi(self, stato, dati, intestazioni=()):
                self.send_response(stato)
                for k, v in intestazioni:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(dati)))
                self.end_headers()
                self.wfile.write(dati)

            def inoltra(self):
                with proxy.blocco:
                    proxy.accodate += 1 if proxy.in_corso else 0
                    proxy.in_corso += 1
                    proxy.in_volo_massimo = max(proxy.in_volo_massimo, proxy.in_corso)
                try:
                    if not proxy.in_fila:
                        time.sleep(proxy.ritardo)
                        return self.tratta()
                    with proxy.fila:
                        time.sleep(proxy.ritardo)
                        return self.tratta()
                finally:
                    with proxy.blocco:
                        proxy.in_corso -= 1

            def tratta(self):
                lunghezza = int(self.headers.get("Content-Length") or 0)
                corpo = self.rfile.read(lunghezza) if lunghezza else b""
                se = self.headers.get("If-Match")
                with proxy.blocco:
                    proxy.richieste.append((self.command, self.path, se))
                testo = corpo.decode("utf-8", "replace")
                if self.command == "PUT" and proxy.put_senza_etag:
                    corpo = re.sub(rb"(?m)^REV:.*\r?\n", b"", corpo).replace(
                        b"END:VCARD", b"REV:20270103T120000Z\r\nEND:VCARD")
                if self.command == "PUT":
                    for cosa, codice in proxy.rifiuta.items():
                        if cosa in testo:
                            return self.rispondi(codice, b"rifiutata\n")
                if self.command == "DELETE" and proxy.rifiuta_eliminazioni is not None:
                    return self.rispondi(proxy.rifiuta_eliminazioni, b"rifiutata\n")
                if se and (proxy.cambia_sempre or (proxy.deboli and se.startswith("W/"))):
                    return self.rispondi(412, b"precondizione fallita\n")
                sincro = self.command == "REPORT" and "sync-collection" in testo
                query = self.command == "REPORT" and "addressbook-query" in testo
                if self.command == "REPORT" and corpo:  # (without: a probe for the scheme)
                    with proxy.blocco:
                        proxy.report.append(re.search(r"<(?:\w+:)?([\w-]+) ", testo).group(1))
                if query and isinstance(proxy.query, int):
                    return self.rispondi(proxy.query, b"no\n")
                elenco = sincro or (self.command == "PROPFIND" and self.headers.get("Depth") == "1"
                                    and self.path.rstrip("/") == collezione.rstrip("/"))
                if sincro:
                    m = re.search(r"<d:sync-token>([^<]*)</d:sync-token>", testo)
                    if m and m.group(1) in proxy.parti:
                        return self.rispondi(207, continuazione(m.group(1)),
                                             [("Content-Type", "application/xml; charset=utf-8")])
                    if m and m.group(1) == "http://proxy/parziale":
                        corpo = corpo.replace(b"http://proxy/parziale", b"")
                # Plain answers, which it can read and change.
                intestazioni = {k: v for k, v in self.headers.items()
                                if k.lower() not in ("connection", "content-length",
                                                     "accept-encoding")}
                conn = http.client.HTTPConnection("127.0.0.1", porta_server, timeout=30)
                conn.request(self.command, self.path, body=corpo or None, headers=intestazioni)
                r = conn.getresponse()
                dati = r.read()
                conn.close()
                if r.status == 207 and self.command == "REPORT":
                    date = sum(1 for e in ET.fromstring(dati).iter(
                        "{urn:ietf:params:xml:ns:carddav}address-data") if (e.text or "").strip())
                elif r.status == 200 and self.command == "GET":
                    date = 1
                else:
                    date = 0
                with proxy.blocco:
                    proxy.schede_date += date
                uscita = []
                for k, v in r.getheaders():
                    if k.lower() in ("content-length", "transfer-encoding", "connection"):
                        continue
                    if k.lower() == "etag" and proxy.deboli:
                        v = debole(v)
                    if k.lower() == "etag" and self.command == "PUT" and proxy.put_senza_etag:
                        continue
                    uscita.append((k, v))
                if r.status == 207 and (elenco or proxy.deboli):
                    dati = cambia(dati, elenco, sincro)
                if r.status == 207 and query and proxy.query is not None:
                    dati = guasta_query(dati)
                self.rispondi(r.status, dati, uscita)

        for metodo in ("GET", "PUT", "DELETE", "PROPFIND", "REPORT", "OPTIONS"):
            setattr(Gestore, "do_" + metodo, Gestore.inoltra)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
        self.porta = self.server.server_address[1]
        self.filo = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.filo.start()

    def url(self, percorso):
        return f"http://127.0.0.1:{self.porta}{percorso}"

    def ferma(self):
        self.server.shutdown()
        self.server.server_close()


def scheda(nome, cognome, telefono="", email="", altro=""):
    righe = ["BEGIN:VCARD", "VERSION:3.0", f"UID:{uuid.uuid4()}", f"N:{cognome};{nome};;;",
             f"FN:{(nome + ' ' + cognome).strip()}"]
    if telefono:
        righe.append(f"TEL;TYPE=CELL:{telefono}")
    if email:
        righe.append(f"EMAIL:{email}")
    righe += [r for r in altro.split("\n") if r]
    righe.append("END:VCARD")
    return "\r\n".join(righe) + "\r\n"


def srotola(testo):
    return re.sub(r"\r?\n[ \t]", "", testo)


def campi_scheda(testo):
    """The book line a simple vCard 3.0 card stands for (the cards these stories make)."""
    def valore(v):
        return re.sub(r"\\(.)", lambda m: {"n": " ", "N": " "}.get(m.group(1), m.group(1)), v)
    nome = cognome = telefono = email = None
    for riga in srotola(testo).splitlines():
        chiave, _, v = riga.partition(":")
        prop = chiave.split(";")[0].split(".")[-1].upper()
        if prop == "N" and cognome is None:
            parti = re.split(r"(?<!\\);", v)
            cognome, nome = valore(parti[0]), valore(parti[1] if len(parti) > 1 else "")
        elif prop == "TEL" and telefono is None:
            telefono = valore(v)
        elif prop == "EMAIL" and email is None:
            email = valore(v)
    return f"{nome or ''};{cognome or ''};{telefono or ''};{email or ''}"


class Base(unittest.TestCase):
    TIPO = "radicale"
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server(cls.TIPO)

    @classmethod
    def tearDownClass(cls):
        cls.server.ferma()

    def setUp(self):
        self.cartella = tempfile.mkdtemp(prefix="rubrica-sync-")
        self.casa = os.path.join(self.cartella, "casa")
        os.mkdir(self.casa)
        self.netrc(PASSWORD)
        self.rubrica = os.path.join(self.cartella, "rubrica.txt")
        self.ab = self.server.nuova_rubrica()

    def tearDown(self):
        shutil.rmtree(self.cartella, ignore_errors=True)

    def file_netrc(self):
        return os.path.join(PROFILO_WINE, "_netrc") if WINDOWS else os.path.join(self.casa, ".netrc")

    def netrc(self, password):
        percorso = self.file_netrc()
        with open(percorso, "w") as f:
            f.write(f"machine 127.0.0.1 login {UTENTE} password {password}\n")
        os.chmod(percorso, 0o600)

    def nome(self, percorso):
        """A file's name as the program is given it: under Wine, relative to the folder."""
        if WINDOWS and percorso.startswith(self.cartella + os.sep):
            return os.path.relpath(percorso, self.cartella)
        return percorso

    def esegui(self, *argomenti, ambiente=None, attesa=120):
        env = {"PATH": os.environ["PATH"], "HOME": self.casa, "LANG": "C.UTF-8"}
        comando = [PROGRAMMA]
        if WINDOWS:
            env.update({k: os.environ[k] for k in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES")})
            comando = ["wine", PROGRAMMA]
        env.update(ambiente or {})
        r = subprocess.run(comando + ["--sincronizza"] + [self.nome(a) for a in argomenti],
                           stdin=subprocess.DEVNULL, capture_output=True, env=env,
                           timeout=attesa, cwd=self.cartella)
        uscita, errori = r.stdout.decode(), r.stderr.decode()
        if WINDOWS:
            self.assertNotRegex(uscita + errori, "(?<!\r)\n", "a line end without CR")
            uscita, errori = uscita.replace("\r\n", "\n"), errori.replace("\r\n", "\n")
        return r.returncode, uscita, errori

    def nel_menu(self, tasti):
        """The menu on the book, `tasti` typed through a pipe; returns its exit status."""
        env = {"PATH": os.environ["PATH"], "HOME": self.casa, "LANG": "C.UTF-8"}
        comando = [PROGRAMMA]
        if WINDOWS:
            env.update({k: os.environ[k] for k in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES")})
            comando = ["wine", PROGRAMMA]
            tasti = tasti.replace("\n", "\r\n")
        r = subprocess.run(comando + [self.nome(self.rubrica)], input=tasti.encode(),
                           capture_output=True, env=env, timeout=120, cwd=self.cartella)
        return r.returncode

    def sincronizza(self, *argomenti, url=True):
        """A sync that must succeed; returns its seven counts."""
        prima = [self.server.url(self.ab)] if url else []
        stato, out, err = self.esegui(*argomenti, *prima, self.rubrica)
        self.assertEqual((stato, err), (0, ""), out)
        m = RESOCONTO.match(out)
        self.assertIsNotNone(m, out)
        self.assertEqual(m.group(2), self.nome(self.rubrica))
        return tuple(int(x) for x in m.groups()[2:])

    def scrivi_rubrica(self, righe):
        with open(self.rubrica, "w", newline="") as f:
            f.write("".join(r + ("\r\n" if WINDOWS else "\n") for r in righe))

    def righe(self):
        with open(self.rubrica, newline="") as f:
            testo = f.read()
        if WINDOWS:
            self.assertNotRegex(testo, "(?<!\r)\n", "a book line without CR LF")
        return testo.splitlines()

    def contatti_server(self):
        return sorted(campi_scheda(t) for t in self.server.schede(self.ab).values())

    def stato_lati(self):
        """Both sides, to compare before and after."""
        with open(self.rubrica, "rb") as f:
            rubrica = f.read()
        return rubrica, self.server.schede(self.ab)

    def assertStessiContatti(self):
        self.assertEqual(sorted(self.righe()), self.contatti_server())

    def assertNienteDaFare(self):
        prima = self.stato_lati()
        self.assertEqual(self.sincronizza(url=False), (0,) * 7)
        self.assertEqual(self.stato_lati(), prima)

    def telefono_cambiato(self, testo, vecchio, nuovo):
        """The card with its telephone's value changed: matched as a whole value, never
        inside the random UID, which may hold the same digits."""
        self.assertEqual(testo.count(f":{vecchio}\r\n"), 1, testo)
        return testo.replace(f":{vecchio}\r\n", f":{nuovo}\r\n")

    def href_di(self, testo_cercato):
        for href, testo in self.server.schede(self.ab).items():
            if testo_cercato in testo:
                return href, testo
        self.fail(f"nessuna scheda con {testo_cercato}")


class Storie:
    """The stories each server must pass; mixed into one class per server."""

    def test_prima_sincronizzazione_nei_due_sensi_poi_niente(self):
        self.scrivi_rubrica(["Anna;Bianchi;111;anna@x.it", "Mario;Rossi;222;"])
        self.server.metti(self.ab + "luca.vcf",
                          scheda("Luca", "Neri", "333", "luca@x.it", "PHOTO;ENCODING=b;TYPE=JPEG:AAAA"))
        self.server.metti(self.ab + "vuota.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:vuota\r\nN:;;;;\r\nFN:\r\nNOTE:x\r\n"
                          "END:VCARD\r\n")
        self.assertEqual(self.sincronizza(), (1, 0, 0, 2, 0, 0, 0))
        self.assertEqual(self.righe(), ["Anna;Bianchi;111;anna@x.it", "Luca;Neri;333;luca@x.it",
                                        "Mario;Rossi;222;"])
        # The card without data stays on the server, out of the book.
        self.assertEqual(self.contatti_server(), sorted(self.righe() + [";;;"]))
        self.assertTrue(os.path.exists(os.path.join(self.cartella, ".rubrica.txt.sincro")))
        self.assertNienteDaFare()
        # A new card is the export's card with a UID of its own.
        _, anna = self.href_di("Anna")
        self.assertRegex(anna, r"UID:[0-9a-f-]{36}\r\n")

    def test_modifiche_nei_due_sensi_conservano_le_altre_proprieta(self):
        altro = "BDAY:1980-01-01\nNOTE:amica di scuola\nTEL;TYPE=WORK:0611\nX-SOCIAL:@anna"
        self.server.metti(self.ab + "anna.vcf", scheda("Anna", "Bianchi", "111", "anna@x.it", altro))
        self.scrivi_rubrica([])
        self.assertEqual(self.sincronizza(), (1, 0, 0, 0, 0, 0, 0))
        self.assertEqual(self.righe(), ["Anna;Bianchi;111, 0611;anna@x.it"])
        # In the book: a new number in place of the mobile; the other keeps its line.
        self.scrivi_rubrica(["Anna;Bianchi;999, 0611;anna@x.it"])
        self.assertEqual(self.sincronizza(url=False), (0, 0, 0, 0, 1, 0, 0))
        _, testo = self.href_di("Anna")
        for riga in ("BDAY:1980-01-01", "NOTE:amica di scuola", "TEL;TYPE=WORK:0611",
                     "X-SOCIAL:@anna", "TEL:999"):
            self.assertIn(riga + "\r\n", srotola(testo))
        self.assertNotIn(":111", testo)
        # On the server: a new e-mail, the rest kept; and a birthday alone is no change.
        href, testo = self.href_di("Anna")
        self.server.metti(href, testo.replace("anna@x.it", "anna@y.it"))
        self.assertEqual(self.sincronizza(url=False), (0, 1, 0, 0, 0, 0, 0))
        self.assertEqual(self.righe(), ["Anna;Bianchi;0611, 999;anna@y.it"])
        href, testo = self.href_di("Anna")
        self.server.metti(href, testo.replace("END:VCARD", "ROLE:capo\r\nEND:VCARD"))
        # A field of one value changes in its line, which keeps its parameters.
        self.scrivi_rubrica(["Anna;Bianchi;555;anna@y.it"])
        self.assertEqual(self.sincronizza(url=False), (0, 0, 0, 0, 1, 0, 0))
        self.scrivi_rubrica(["Anna;Bianchi;556;anna@y.it"])
        self.assertEqual(self.sincronizza(url=False), (0, 0, 0, 0, 1, 0, 0))
        _, testo = self.href_di("Anna")
        self.assertIn("ROLE:capo", testo)
        self.assertIn("TEL:556\r\n", testo)
        self.assertNotIn(":555", testo)
        self.assertNotIn(":0611", testo)
        self.assertNienteDaFare()

    def test_un_contatto_modificato_nel_menu_resta_la_stessa_scheda(self):
        altro = ("BDAY:1980-01-01\nADR;TYPE=HOME:;;Via Roma 1;Roma;;00100;Italia\n"
                 "PHOTO;ENCODING=b;TYPE=JPEG:AAAA")
        self.server.metti(self.ab + "anna.vcf", scheda("Anna", "Bianchi", "111", "", altro))
        self.scrivi_rubrica(["Mario;Rossi;222;"])
        self.assertEqual(self.sincronizza(), (1, 0, 0, 1, 0, 0, 0))
        href, _ = self.href_di("Anna")
        # In the menu, twice, each time saved: a new name and telephone, and an e-mail where
        # there was none (nothing the sync could pair the lines by), then another telephone.
        for nuovo in ("Annamaria\nVerdi\n333\na@v.it\n", "Annamaria\nVerdi\n444\na@v.it\n"):
            self.assertEqual(self.nel_menu(".m" + "Anna\ns" + nuovo + ".s.e"), 0)
        self.assertIn("Annamaria;Verdi;444;a@v.it", self.righe())
        self.assertEqual(self.sincronizza(url=False), (0, 0, 0, 0, 1, 0, 0))
        stesso, testo = self.href_di("Annamaria")
        self.assertEqual(stesso, href)
        testo = srotola(testo)
        for riga in ("BDAY:1980-01-01", "ADR;TYPE=HOME:;;Via Roma 1;Roma;;00100;Italia",
                     "PHOTO;ENCODING=b;TYPE=JPEG:AAAA", "TEL;TYPE=CELL:444"):
            self.assertIn(riga + "\r\n", testo)
        self.assertNotIn(":111", testo)
        self.assertStessiContatti()
        # The changes the sync used are gone from beside the book.
        with open(os.path.join(self.cartella, ".rubrica.txt.sincro.modifiche"), "rb") as f:
            self.assertEqual(f.read().replace(b"\r\n", b"\n"), b"rubrica-modifiche 1\n")
        self.assertNienteDaFare()

    def test_eliminazioni_nei_due_sensi(self):
        self.scrivi_rubrica(["Anna;Bianchi;111;", "Mario;Rossi;222;", "Luca;Neri;333;"])
        self.sincronizza()
        self.scrivi_rubrica(["Anna;Bianchi;111;", "Luca;Neri;333;"])
        self.assertEqual(self.sincronizza(url=False), (0, 0, 0, 0, 0, 1, 0))
        href, _ = self.href_di("Neri")
        self.server.togli(href)
        self.assertEqual(self.sincronizza(url=False), (0, 0, 1, 0, 0, 0, 0))
        self.assertEqual(self.righe(), ["Anna;Bianchi;111;"])
        self.assertStessiContatti()
        # Deleted on one side and changed on the other: the change survives, as an addition.
        href, testo = self.href_di("Bianchi")
        self.server.metti(href, self.telefono_cambiato(testo, "111", "112"))
        self.scrivi_rubrica([])
        self.assertEqual(self.sincronizza(url=False), (1, 0, 0, 0, 0, 0, 0))
        self.assertEqual(self.righe(), ["Anna;Bianchi;112;"])
        href, _ = self.href_di("Bianchi")
        self.server.togli(href)
        self.scrivi_rubrica(["Anna;Bianchi;113;"])
        self.assertEqual(self.sincronizza(url=False), (0, 0, 0, 1, 0, 0, 0))
        self.assertStessiContatti()
        self.assertNienteDaFare()

    def test_conflitto_tiene_le_due_versioni_sui_due_lati(self):
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        self.sincronizza()
        href, testo = self.href_di("Bianchi")
        self.server.metti(href, self.telefono_cambiato(testo, "111", "222"))
        self.scrivi_rubrica(["Anna;Bianchi;333;"])
        self.assertEqual(self.sincronizza(url=False), (0, 0, 0, 0, 0, 0, 1))
        self.assertEqual(self.righe(), ["Anna;Bianchi;222;", "Anna;Bianchi;333;"])
        self.assertStessiContatti()
        self.assertNienteDaFare()
        # The same change on both sides is no conflict.
        href, testo = self.href_di(":222\r\n")
        self.server.metti(href, self.telefono_cambiato(testo, "222", "444"))
        self.scrivi_rubrica(["Anna;Bianchi;444;", "Anna;Bianchi;333;"])
        self.assertEqual(self.sincronizza(url=False), (0, 0, 0, 0, 0, 0, 0))
        self.assertStessiContatti()

    def test_nuovi_uguali_sui_due_lati_sono_uno(self):
        self.server.metti(self.ab + "a1.vcf", scheda("Anna", "Bianchi", "111"))
        self.server.metti(self.ab + "a2.vcf", scheda("Anna", "Bianchi", "111"))
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        self.assertEqual(self.sincronizza(), (1, 0, 0, 0, 0, 0, 0))
        self.assertEqual(self.righe(), ["Anna;Bianchi;111;", "Anna;Bianchi;111;"])
        self.assertEqual(len(self.server.schede(self.ab)), 2)
        self.assertNienteDaFare()

    def test_righe_che_la_scheda_non_porta_tali_e_quali_non_sono_riscritte(self):
        # A tab, a ";" and a "," in the e-mail, bytes that are not UTF-8, control bytes, a
        # telephone as a tel: URI, blanks around the fields, a single blank field: each comes
        # back from the card otherwise, and is still the same contact.
        righe = [b"Mario;Rossi;06\t2;mario@x.it", b"Anna;Bianchi;111;anna;bis@x.it",
                 b"Luca;Neri;333;luca,neri@x.it", b"Citt\xe0;Jos\xe8;444;",
                 b"Ugo;Verdi\x01\x7f;tel:+39 06 1;", b" Eva ;  Bassi ; 5 ; eva@x.it ", b" ;;;"]
        fine = b"\r\n" if WINDOWS else b"\n"
        with open(self.rubrica, "wb") as f:
            f.write(b"".join(r + fine for r in righe))

        def libro():
            with open(self.rubrica, "rb") as f:
                return f.read()
        prima = libro()
        self.assertEqual(self.sincronizza(), (0, 0, 0, len(righe), 0, 0, 0))
        self.assertEqual(libro(), prima)
        self.assertNienteDaFare()
        # A phone adds a birthday to every card: new ETags, the same contacts.
        for href, testo in self.server.schede(self.ab).items():
            self.server.metti(href, testo.replace("END:VCARD", "BDAY:1980-01-01\r\nEND:VCARD"))
        self.assertEqual(self.sincronizza(url=False), (0,) * 7)
        self.assertEqual(libro(), prima)
        self.assertNienteDaFare()
        # Such a line changed in the book goes to its card, and stays as the book has it.
        righe[0] = b"Mario;Rossi;06\t3;mario@x.it"
        with open(self.rubrica, "wb") as f:
            f.write(b"".join(r + fine for r in righe))
        prima = libro()
        self.assertEqual(self.sincronizza(url=False), (0, 0, 0, 0, 1, 0, 0))
        self.assertIn("06\t3", self.href_di("Mario")[1])
        self.assertEqual(libro(), prima)
        self.assertNienteDaFare()

    def test_guardia_contro_le_eliminazioni_in_massa(self):
        righe = [f"N{i:02};Cognome;{i};" for i in range(12)]
        self.scrivi_rubrica(righe)
        self.sincronizza()
        self.scrivi_rubrica(righe[:1])  # a book cut short
        prima = self.stato_lati()
        stato, out, err = self.esegui(self.rubrica)
        self.assertEqual((stato, out), (1, ""))
        self.assertEqual(err.count("\n"), 1)
        self.assertIn("--forza", err)
        self.assertIn(self.nome(self.rubrica), err)
        self.assertEqual(self.stato_lati(), prima)
        # --prova refuses the same way.
        self.assertEqual(self.esegui("--prova", self.rubrica)[:2], (1, ""))
        self.assertEqual(self.sincronizza("--forza", url=False), (0, 0, 0, 0, 0, 11, 0))
        self.assertStessiContatti()

    def test_prova_dice_e_non_cambia_nulla(self):
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        self.server.metti(self.ab + "l.vcf", scheda("Luca", "Neri", "333"))
        prima = self.stato_lati()
        stato, out, err = self.esegui("--prova", self.server.url(self.ab), self.rubrica)
        self.assertEqual((stato, err), (0, ""))
        self.assertEqual(out, f"Prova: Sincronizzata '{self.nome(self.rubrica)}': qui 1 aggiunti, 0 modificati,"
                              " 0 eliminati; sul server 1 aggiunti, 0 modificati, 0 eliminati;"
                              " 0 conflitti\n")
        self.assertEqual(self.stato_lati(), prima)
        self.assertFalse(os.path.exists(os.path.join(self.cartella, ".rubrica.txt.sincro")))

    def test_crea_la_rubrica_poi_sincronizza(self):
        # An extended MKCOL makes the address book, named after the book's file; a
        # collection there already (the same URL again) is no error, only the sync.
        percorso = self.server.casa + "lavoro" + uuid.uuid4().hex[:8] + "/"
        url = self.server.url(percorso)
        self.rubrica = os.path.join(self.cartella, "Lavoro.txt")
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        for conti in ((0, 0, 0, 1, 0, 0, 0), (0,) * 7):
            stato, out, err = self.esegui("--crea", url, self.rubrica)
            self.assertEqual((stato, err), (0, ""), out)
            self.assertEqual(tuple(int(x) for x in RESOCONTO.match(out).groups()[2:]), conti)
        stato, _, corpo = self.server.richiesta(
            "PROPFIND", percorso, '<propfind xmlns="DAV:"><prop><displayname/><resourcetype/>'
            '</prop></propfind>', {"Depth": "0", "Content-Type": "application/xml"})
        self.assertEqual(stato, 207)
        risposta = ET.fromstring(corpo).find("{DAV:}response")
        self.assertEqual(risposta.findtext(".//{DAV:}displayname"), "Lavoro")
        self.assertIsNotNone(risposta.find(".//{urn:ietf:params:xml:ns:carddav}addressbook"))
        self.ab = percorso
        self.assertStessiContatti()
        # Where no address book can be made (inside a card's path), one line, nothing
        # written. DAViCal makes one even there.
        if self.TIPO == "davical":
            return
        altra = os.path.join(self.cartella, "altra.txt")
        url = self.server.url(self.href_di("Bianchi")[0] + "/x/")
        stato, out, err = self.esegui("--crea", url, altra)
        self.assertEqual((stato, out), (1, ""))
        self.assertRegex(err, rf"^rubrica: '{re.escape(url)}': il server non ha creato la "
                              r"rubrica \(HTTP \d+\)\n$")
        self.assertFalse(os.path.exists(altra))

    def test_silenziosa_per_cron(self):
        # -q: nothing on standard output when the sync succeeds; a failure as without it.
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        self.server.metti(self.ab + "l.vcf", scheda("Luca", "Neri", "333"))
        for opzione in ("-q", "--silenzioso"):
            with self.subTest(opzione):
                self.assertEqual(self.esegui(opzione, self.server.url(self.ab), self.rubrica),
                                 (0, "", ""))
                self.assertStessiContatti()
        # A synced book that is gone: said on standard error, exit 1.
        os.unlink(self.rubrica)
        stato, out, err = self.esegui("-q", self.rubrica)
        self.assertEqual((stato, out), (1, ""))
        self.assertTrue(err.startswith(f"rubrica: '{self.nome(self.rubrica)}': "), err)
        self.assertEqual(err.count("\n"), 1, err)

    def tramite_proxy(self):
        """A ProxyDifettoso in front of this story's server, and the address book's URL
        through it."""
        proxy = ProxyDifettoso(self.server.porta, self.ab)
        self.addCleanup(proxy.ferma)
        chi = f"{UTENTE}@" if self.server.autenticato else ""
        return proxy, f"http://{chi}127.0.0.1:{proxy.porta}{self.ab}"

    def sincro_tramite(self, proxy, url):
        """A sync through the proxy that must succeed: its counts, and how many cards' data
        the server gave it."""
        del proxy.richieste[:]
        proxy.schede_date = 0
        stato, out, err = self.esegui(url, self.rubrica)
        self.assertEqual((stato, err), (0, ""), out)
        return tuple(int(x) for x in RESOCONTO.match(out).groups()[2:]), proxy.schede_date

    def test_una_scheda_senza_dati_non_e_scaricata_di_nuovo(self):
        # A card with no name, telephone or e-mail stays out of the book; once fetched, a
        # sync with nothing to do fetches it no more, until it changes.
        proxy, url = self.tramite_proxy()
        self.server.metti(self.ab + "vuota.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:vuota-"
                          f"{uuid.uuid4()}\r\nN:;;;;\r\nFN:\r\nNOTE:una nota\r\nEND:VCARD\r\n")
        self.server.metti(self.ab + "luca.vcf", scheda("Luca", "Neri", "333"))
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        self.assertEqual(self.sincro_tramite(proxy, url), ((1, 0, 0, 1, 0, 0, 0), 2))
        prima = self.stato_lati()
        # (DAViCal answers PUT without an ETag: the card sent is fetched once to learn it.)
        for dopo_put in ((1 if self.TIPO == "davical" else 0), 0):
            self.assertEqual(self.sincro_tramite(proxy, url), ((0,) * 7, dopo_put))
        self.assertEqual(self.stato_lati(), prima)
        # Changed on the server, with still nothing the book keeps: fetched once again.
        href, testo = self.href_di("una nota")
        self.server.metti(href, testo.replace("una nota", "un'altra nota"))
        self.assertEqual(self.sincro_tramite(proxy, url), ((0,) * 7, 1))
        self.assertEqual(self.sincro_tramite(proxy, url), ((0,) * 7, 0))
        self.assertEqual(sorted(self.righe()), ["Anna;Bianchi;111;", "Luca;Neri;333;"])

    def test_put_senza_etag(self):
        # A server that answers PUT without an ETag and stores the card with a REV line of
        # its own: the next sync fetches those cards to learn their ETags, and after it
        # nothing more is sent or fetched, and no line changes.
        proxy, url = self.tramite_proxy()
        proxy.put_senza_etag = True
        righe = ["Anna;Bianchi;111;anna@x.it", "Mario;Rossi;222;"]
        self.scrivi_rubrica(righe)
        self.assertEqual(self.sincro_tramite(proxy, url), ((0, 0, 0, 2, 0, 0, 0), 0))
        self.assertTrue(all("REV:" in t for t in self.server.schede(self.ab).values()))
        with open(self.rubrica, "rb") as f:
            libro = f.read()
        self.assertEqual(self.sincro_tramite(proxy, url), ((0,) * 7, 2))
        self.assertFalse([r for r in proxy.richieste if r[0] in ("PUT", "DELETE")])
        for _ in range(2):
            self.assertEqual(self.sincro_tramite(proxy, url), ((0,) * 7, 0))
            self.assertFalse([r for r in proxy.richieste if r[0] in ("PUT", "DELETE")])
        with open(self.rubrica, "rb") as f:
            self.assertEqual(f.read(), libro)
        # A change in the book then goes to its one card, conditional on the ETag learnt
        # (sent again only after a challenge for the credentials).
        self.scrivi_rubrica(["Anna;Bianchi;112;anna@x.it", "Mario;Rossi;222;"])
        self.assertEqual(self.sincro_tramite(proxy, url)[0], (0, 0, 0, 0, 1, 0, 0))
        messe = {(p, se) for m, p, se in proxy.richieste if m == "PUT"}
        self.assertEqual(len(messe), 1, messe)
        self.assertTrue(all(se for _, se in messe), messe)
        self.assertStessiContatti()

    @solo_posix("vdirsyncer is the second device on POSIX only")
    def test_vdirsyncer_come_secondo_dispositivo(self):
        # Another client keeps a folder of cards in step with the same address book: what
        # each side changes reaches the other through the server.
        if self.server.digest:
            self.skipTest("vdirsyncer 0.19 has no Digest: tried on sabre/dav with Basic")
        manca("vdirsyncer", "vdirsyncer (prepara.sh test)")
        cartella = os.path.join(self.cartella, "vdir")
        os.makedirs(os.path.join(cartella, "schede"))
        conf = os.path.join(cartella, "conf")
        chi = (f'username = "{UTENTE}"\npassword = "{PASSWORD}"\n'
               if self.server.autenticato else "")
        with open(conf, "w") as f:
            f.write(f'[general]\nstatus_path = "{cartella}/stato/"\n'
                    '[pair rubrica]\na = "server"\nb = "cartella"\ncollections = null\n'
                    f'[storage server]\ntype = "carddav"\n'
                    f'url = "{self.server.url(self.ab, utente=False)}"\n{chi}'
                    f'[storage cartella]\ntype = "filesystem"\npath = "{cartella}/schede/"\n'
                    'fileext = ".vcf"\n')

        def vdirsyncer(comando="sync"):
            r = subprocess.run(["vdirsyncer", "-c", conf, comando], capture_output=True,
                               text=True, stdin=subprocess.DEVNULL, timeout=120,
                               env={"PATH": os.environ["PATH"], "HOME": self.casa,
                                    "LANG": "C.UTF-8"})
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

        def locali():
            schede = {}
            for nome in os.listdir(os.path.join(cartella, "schede")):
                with open(os.path.join(cartella, "schede", nome), newline="") as f:
                    schede[nome] = f.read()
            return schede

        self.scrivi_rubrica(["Anna;Bianchi;111;anna@x.it", "Mario;Rossi;222;"])
        self.assertEqual(self.sincronizza(), (0, 0, 0, 2, 0, 0, 0))
        vdirsyncer("discover")
        vdirsyncer()
        self.assertEqual(sorted(campi_scheda(t) for t in locali().values()), sorted(self.righe()))
        # On the other device: a new card, Anna's number changed, Mario deleted.
        with open(os.path.join(cartella, "schede", "luca.vcf"), "w", newline="") as f:
            f.write(scheda("Luca", "Neri", "333"))
        for nome, testo in locali().items():
            if "Bianchi" in testo:
                nuovo, quanti = re.subn(r":111(\r?\n)", r":112\1", testo)
                self.assertEqual(quanti, 1, testo)
                with open(os.path.join(cartella, "schede", nome), "w", newline="") as f:
                    f.write(nuovo)
            elif "Rossi" in testo:
                os.remove(os.path.join(cartella, "schede", nome))
        vdirsyncer()
        self.assertEqual(self.sincronizza(url=False), (1, 1, 1, 0, 0, 0, 0))
        self.assertEqual(self.righe(), ["Anna;Bianchi;112;anna@x.it", "Luca;Neri;333;"])
        # Here: Luca's e-mail added; there it arrives, the rest as it was.
        self.scrivi_rubrica(["Anna;Bianchi;112;anna@x.it", "Luca;Neri;333;luca@x.it"])
        self.assertEqual(self.sincronizza(url=False), (0, 0, 0, 0, 1, 0, 0))
        vdirsyncer()
        self.assertEqual(sorted(campi_scheda(t) for t in locali().values()), sorted(self.righe()))
        self.assertStessiContatti()
        self.assertNienteDaFare()

    def test_server_spento(self):
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        url = f"http://127.0.0.1:{porta_libera()}/ab/"
        stato, out, err = self.esegui(url, self.rubrica)
        self.assertEqual((stato, out), (1, ""))
        self.assertEqual(err, f"rubrica: '{url}': server non raggiungibile\n")
        self.assertEqual(self.righe(), ["Anna;Bianchi;111;"])

    def test_la_rubrica_e_trovata_dalla_radice_del_server(self):
        # A server of its own, where the user has a single address book.
        server = Server(self.TIPO)
        try:
            if server.predefinita is None:  # a new Radicale user has no address book
                server.nuova_rubrica()
                atteso = server.url(server.casa)
            else:
                atteso = server.url(server.predefinita)
            stato, out, err = self.esegui(server.url("/"), self.rubrica)
            self.assertEqual((stato, err), (0, ""), out)
            with open(os.path.join(self.cartella, ".rubrica.txt.sincro")) as f:
                righe = f.read().splitlines()
            url = righe[1].split("\t")[1]
            self.assertTrue(url.startswith(atteso), url)
            # sabre/dav 1.8 has no sync-collection: its cards are listed every time.
            self.assertEqual(righe[2], "sync-collection\t" +
                             ("no" if self.TIPO.startswith("sabre") else "si"))
            self.assertNotEqual(url, server.url("/"))
            # Found the same from each URL a user may be given: the principal, the home,
            # the address book, the well-known name. sabre/dav 1.8 has no well-known name:
            # there the user is told to give another URL, and nothing is written.
            for forma in (server.principale, server.casa, server.predefinita or url[url.index("/", 8):],
                          "/.well-known/carddav"):
                with self.subTest(forma):
                    altra = os.path.join(self.cartella, "forma.txt")
                    for f in (altra, os.path.join(self.cartella, ".forma.txt.sincro")):
                        if os.path.exists(f):
                            os.remove(f)
                    stato, out, err = self.esegui(server.url(forma), altra)
                    if forma == "/.well-known/carddav" and self.TIPO.startswith("sabre"):
                        self.assertEqual((stato, out, err), (1, "", f"rubrica: "
                                         f"'{server.url(forma)}': nessuna rubrica CardDAV "
                                         "trovata a questo indirizzo\n"))
                        self.assertFalse(os.path.exists(altra))
                        continue
                    self.assertEqual((stato, err), (0, ""), out)
                    with open(os.path.join(self.cartella, ".forma.txt.sincro")) as f:
                        self.assertEqual(f.read().splitlines()[1].split("\t")[1], url)
            # A later sync needs no URL; a second address book makes the root ambiguous.
            self.assertEqual(self.esegui(self.rubrica)[0], 0)
            server.nuova_rubrica()
            stato, out, err = self.esegui(server.url("/"), os.path.join(self.cartella, "altra.txt"))
            self.assertEqual((stato, out), (1, ""))
            self.assertEqual(len(err.splitlines()), 3, err)
            self.assertIn(url, err)
        finally:
            server.ferma()


class MenuInPipe:
    """The interactive program on the book, driven through pipes as a user would drive it:
    each step waits for the screen to show what it answers."""

    def __init__(self, rubrica, env, cwd):
        self.rubrica = rubrica
        self.processo = subprocess.Popen([PROGRAMMA], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         env=env, cwd=cwd)
        self.schermo = b""
        self.domande = 0  # how many saves found the book changed by another program

    def tasti(self, tasti):
        self.processo.stdin.write(tasti.encode())
        self.processo.stdin.flush()

    def attendi(self, *attesi, secondi=60):
        """Reads the screen until one of `attesi` appears in what came since the last wait;
        returns it."""
        fine = time.monotonic() + secondi
        while True:
            for atteso in attesi:
                i = self.schermo.find(atteso.encode())
                if i >= 0:
                    self.schermo = self.schermo[i + len(atteso):]
                    return atteso
            pronti, _, _ = select.select([self.processo.stdout], [], [],
                                         max(0, fine - time.monotonic()))
            pezzo = os.read(self.processo.stdout.fileno(), 65536) if pronti else b""
            if not pezzo:
                raise AssertionError(f"the menu's screen stopped at {self.schermo[-300:]!r}")
            self.schermo += pezzo

    def apri(self):
        self.tasti("n" + self.rubrica + "\n")
        self.attendi("contatti dal file")
        self.tasti(".")
        self.attendi("scelta : ")

    def aggiungi(self, riga):
        nome, cognome, telefono, email = riga.split(";")
        self.tasti(f"a{nome}\n{cognome}\n{telefono}\n{email}\n")
        self.attendi("scelta : ")

    def salva(self, riga, unisci=False):
        """Saves with 's'. When another program changed the book meanwhile, the user keeps
        that change: with `unisci` answers 'u', which merges it and saves; otherwise answers
        'n', opens the book again (its unsaved change dropped), adds `riga` again and saves
        again. True once saved."""
        for _ in range(10):
            self.tasti("s")
            if self.attendi("Salvati ", "o non salvare (n)?") == "Salvati ":
                self.tasti(".")
                self.attendi("scelta : ")
                return True
            self.domande += 1
            if unisci:
                self.tasti("u")
                if self.attendi("Salvati ", "File non salvato !!") == "Salvati ":
                    self.tasti(".")
                    self.attendi("scelta : ")
                    return True
                self.tasti(".")
                self.attendi("scelta : ")
                continue
            self.tasti("n")
            self.attendi("File non salvato !!")
            self.tasti(".")
            self.attendi("scelta : ")
            self.tasti("n")
            self.attendi("Salvare le ultime modifiche (s / n)?")
            self.tasti("n")
            self.attendi("Nome del file da aprire o da creare : ")
            self.tasti(self.rubrica + "\n")
            self.attendi("contatti dal file")
            self.tasti(".")
            self.attendi("scelta : ")
            self.aggiungi(riga)
        return False

    def esci(self):
        self.tasti("e")
        self.processo.communicate(timeout=60)
        return self.processo.returncode


class Casuale:
    """Random edits on both sides, synced; then the same with the program killed at random,
    while the menu saves and a second sync starts."""

    GIRI = 8

    def modifica_a_caso(self, caso, vivi, n):
        """Edits both sides at random; `vivi` follows the contacts the user keeps."""
        righe = self.righe()
        for _ in range(caso.randint(0, 4)):
            azione = caso.choice("aamd") if righe else "a"
            if azione == "a":
                nuova = f"N{n[0]};Libro;{caso.randint(100, 999)};l{n[0]}@x.it"
                n[0] += 1
                righe.append(nuova)
                vivi.append(nuova)
            else:
                i = caso.randrange(len(righe))
                vecchia = righe.pop(i)
                if vecchia in vivi:
                    vivi.remove(vecchia)
                if azione == "m":
                    campi = vecchia.split(";")
                    campi[2] = str(caso.randint(100, 999))
                    righe.append(";".join(campi))
                    vivi.append(righe[-1])
        righe.sort(key=lambda r: (r.split(";")[1], r.split(";")[0]))
        self.scrivi_rubrica(righe)
        schede = self.server.schede(self.ab)
        for _ in range(caso.randint(0, 4)):
            azione = caso.choice("aamd") if schede else "a"
            if azione == "a":
                testo = scheda(f"N{n[0]}", "Telefono", str(caso.randint(100, 999)),
                               altro="NOTE:dal telefono")
                n[0] += 1
                self.server.metti(f"{self.ab}{uuid.uuid4()}.vcf", testo)
                vivi.append(campi_scheda(testo))
                continue
            href = caso.choice(sorted(schede))
            testo = schede.pop(href)
            if campi_scheda(testo) in vivi:
                vivi.remove(campi_scheda(testo))
            if azione == "d":
                self.server.togli(href)
            else:
                numero = str(caso.randint(100, 999))
                nuovo = re.sub(r"(TEL[^:\r\n]*:)[^\r\n]*", lambda m: m.group(1) + numero, testo,
                               count=1)
                if nuovo == testo:
                    nuovo = testo.replace("END:VCARD", f"TEL:{numero}\r\nEND:VCARD")
                self.server.metti(href, nuovo)
                vivi.append(campi_scheda(nuovo))

    def assertNessunoPerso(self, vivi, lati=("rubrica",)):
        presenti = set(self.righe()) if "rubrica" in lati else set()
        if "server" in lati:
            presenti |= set(self.contatti_server())
        for contatto in vivi:
            self.assertIn(contatto, presenti)

    @solo_posix("random edits and kills: NOT run under Wine")
    def test_modifiche_casuali_sui_due_lati(self):
        seme = int(os.environ.get("RUBRICA_SEME", "0")) or random.randrange(1 << 30)
        caso = random.Random(seme)
        n = [0]
        vivi = []
        self.scrivi_rubrica([])
        self.sincronizza()
        for giro in range(self.GIRI):
            with self.subTest(seme=seme, giro=giro):
                self.modifica_a_caso(caso, vivi, n)
                self.sincronizza(url=False)
                self.assertStessiContatti()
                self.assertNessunoPerso(vivi)
                self.assertNienteDaFare()
                vivi = self.righe()

    @solo_posix("random edits and kills: NOT run under Wine")
    def test_programma_ucciso_a_caso_non_perde_nessuno(self):
        # Each round a sync is killed at a random moment; meanwhile the menu, which opened
        # the book before it started, adds a contact and saves (merging or starting again
        # when the book changed under it), and a second sync starts;
        # each at its own random moment. The second sync waits for the first or gives up;
        # either may find the book saved under it.
        seme = int(os.environ.get("RUBRICA_SEME", "0")) or random.randrange(1 << 30)
        caso = random.Random(seme)
        n = [0]
        vivi = []
        self.scrivi_rubrica([f"N{i};Base;{i};" for i in range(30)])
        vivi = self.righe()
        # Kills land within the time a whole sync takes here, measured as the story goes.
        inizio = time.monotonic()
        self.sincronizza()
        durata = time.monotonic() - inizio
        env = {"PATH": os.environ["PATH"], "HOME": self.casa, "LANG": "C.UTF-8"}
        comando = [PROGRAMMA, "--sincronizza", self.rubrica]
        ammessi = (f"rubrica: '{self.rubrica}': un'altra sincronizzazione e' in corso\n",
                   f"rubrica: '{self.rubrica}': e' stata modificata da un altro programma "
                   "durante la sincronizzazione: non sovrascritta\n",
                   f"rubrica: '{self.rubrica}': e' stata modificata da un altro programma: "
                   "nulla sincronizzato\n")
        interrotti = 0
        for giro in range(self.GIRI):
            with self.subTest(seme=seme, giro=giro):
                self.modifica_a_caso(caso, vivi, n)
                menu = MenuInPipe(self.rubrica, env, self.cartella)
                self.addCleanup(lambda m=menu: m.processo.poll() is None and m.processo.kill())
                menu.apri()
                dal_menu = f"M{n[0]};Menu;{caso.randint(100, 999)};m{n[0]}@x.it"
                n[0] += 1
                menu.aggiungi(dal_menu)
                # Killed somewhere in its requests or its writes.
                partenza = time.monotonic()
                p = subprocess.Popen(comando, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=env)
                eventi = sorted([(caso.uniform(0, durata), "uccidi"),
                                 (caso.uniform(0, durata), "seconda"),
                                 (caso.uniform(0, durata), "salva")])
                seconda = None
                for istante, evento in eventi:
                    time.sleep(max(0, partenza + istante - time.monotonic()))
                    if evento == "uccidi":
                        p.send_signal(signal.SIGKILL)
                    elif evento == "seconda":
                        seconda = subprocess.Popen(comando, stdin=subprocess.DEVNULL,
                                                   stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.PIPE, env=env)
                    else:
                        # Half the time the user merges what the syncs brought meanwhile.
                        self.assertTrue(menu.salva(dal_menu, unisci=caso.random() < 0.5),
                                        "the menu never saved")
                interrotti += p.wait() == -signal.SIGKILL
                errori = seconda.communicate(timeout=120)[1].decode()
                self.assertIn((seconda.returncode, errori),
                              [(0, "")] + [(1, e) for e in ammessi])
                self.assertEqual(menu.esci(), 0)
                vivi.append(dal_menu)
                # Each contact is still on one side at least.
                self.assertNessunoPerso(vivi, ("rubrica", "server"))
                inizio = time.monotonic()
                self.sincronizza(url=False)
                durata = time.monotonic() - inizio
                self.assertStessiContatti()
                self.assertNessunoPerso(vivi)
                # And none is there twice.
                self.assertEqual(len(set(self.righe())), len(self.righe()))
                self.assertNienteDaFare()
                vivi = self.righe()
        self.assertGreater(interrotti, 0, "nessuna sincronizzazione interrotta")


class Compagnia:
    """The book in company: a sync and other writers of the same book at the same time.
    strace holds a program at one system call, so that the other comes exactly in the
    window that call leaves open."""

    def ambiente(self):
        return {"PATH": os.environ["PATH"], "HOME": self.casa, "LANG": "C.UTF-8"}

    def avvia(self, argomenti, trattieni=None, umask=None):
        """The program started with `argomenti`; `trattieni` = (call, seconds) holds it at
        the first such system call under strace."""
        comando = [PROGRAMMA] + argomenti
        env = self.ambiente()
        if trattieni:
            # A sanitized build's leak check cannot run under a tracer: it would report its
            # own failure on standard error. Every other check stays on.
            env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
            chiamata, secondi = trattieni
            comando = ["strace", "-f", "-o", "/dev/null", "-e", f"trace={chiamata}", "-e",
                       f"inject={chiamata}:delay_enter={secondi}s:when=1"] + comando
        return subprocess.Popen(comando, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, cwd=self.cartella,
                                preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)

    def attendi_temporaneo(self, processo, secondi=30):
        """Waits until a write of the book has its temporary file: past its check."""
        fine = time.monotonic() + secondi
        while time.monotonic() < fine:
            if any(n.startswith(".rubrica-") for n in os.listdir(self.cartella)):
                return
            self.assertIsNone(processo.poll(), "ended before its write")
            time.sleep(0.01)
        self.fail("nessuna scrittura della rubrica")

    def fine(self, processo):
        out, err = processo.communicate(timeout=120)
        return processo.returncode, out.decode(), err.decode()

    @solo_posix("strace")
    def test_una_scrittura_fra_il_controllo_e_il_rename_della_sincronizzazione_aspetta(self):
        # The sync brings a card in and is held at its book's rename, past its check that
        # the book is unchanged; --importa writes the same book then. Without the lock, the
        # import's contact was gone when the sync's rename landed.
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        self.sincronizza()
        self.server.metti(self.ab + "luca.vcf", scheda("Luca", "Neri", "333"))
        with open(os.path.join(self.cartella, "nuovo.csv"), "w") as f:
            f.write("Nome,Cognome,Telefono\nMaria,Verdi,444\n")
        sync = self.avvia(["--sincronizza", self.rubrica], trattieni=("rename", 2))
        self.attendi_temporaneo(sync)
        importa = self.avvia(["--importa", "nuovo.csv", self.rubrica])
        self.assertEqual(self.fine(importa)[::2], (0, ""))
        self.assertEqual(self.fine(sync)[::2], (0, ""))
        self.assertEqual(self.righe(), ["Anna;Bianchi;111;", "Luca;Neri;333;", "Maria;Verdi;444;"])
        self.sincronizza(url=False)
        self.assertStessiContatti()
        self.assertEqual(sorted(n for n in os.listdir(self.cartella) if n.startswith(".")),
                         [".rubrica.txt.sincro"])

    @solo_posix("strace")
    def test_due_sincronizzazioni_insieme_non_raddoppiano_i_nuovi(self):
        # Both start at once and are slowed at their first connection, so that without the
        # sync lock each lists the server empty and sends all 50 new contacts.
        self.scrivi_rubrica([f"N{i:02};Nuovo;{i};" for i in range(50)])
        self.sincronizza()
        righe = [f"M{i:02};Nuovo;{i};" for i in range(50)]
        self.scrivi_rubrica(righe)
        for href in self.server.schede(self.ab):
            self.server.togli(href)
        os.remove(os.path.join(self.cartella, ".rubrica.txt.sincro"))
        url = self.server.url(self.ab)
        sync = [self.avvia(["--sincronizza", url, self.rubrica], trattieni=("connect", 1))
                for _ in range(2)]
        esiti = [self.fine(p) for p in sync]
        self.assertEqual([(e[0], e[2]) for e in esiti], [(0, ""), (0, "")])
        self.assertEqual(sorted(RESOCONTO.match(e[1]).group(6) for e in esiti), ["0", "50"])
        self.assertEqual(len(self.server.schede(self.ab)), 50)
        self.assertEqual(self.righe(), righe)
        self.assertStessiContatti()

    @solo_posix("strace")
    def test_una_seconda_sincronizzazione_rinuncia_dopo_dieci_secondi(self):
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        self.sincronizza()
        self.server.metti(self.ab + "luca.vcf", scheda("Luca", "Neri", "333"))
        # The first is held 13 s at its book's rename, with the sync lock.
        sync = self.avvia(["--sincronizza", self.rubrica], trattieni=("rename", 13))
        self.attendi_temporaneo(sync)
        with open(os.path.join(self.cartella, ".rubrica.txt.sincro"), "rb") as f:
            stato_prima = f.read()
        inizio = time.monotonic()
        stato, out, err = self.esegui(self.rubrica)
        durata = time.monotonic() - inizio
        self.assertEqual((stato, out, err),
                         (1, "", f"rubrica: '{self.rubrica}': un'altra sincronizzazione e' in corso\n"))
        self.assertGreaterEqual(durata, 10)
        with open(os.path.join(self.cartella, ".rubrica.txt.sincro"), "rb") as f:
            self.assertEqual(f.read(), stato_prima)
        self.assertEqual(self.fine(sync)[::2], (0, ""))
        self.assertEqual(self.righe(), ["Anna;Bianchi;111;", "Luca;Neri;333;"])

    @solo_posix("permission bits and the umask")
    def test_la_rubrica_fatta_dalla_sincronizzazione_e_lo_stato_non_dicono_di_piu(self):
        stato = os.path.join(self.cartella, ".rubrica.txt.sincro")
        self.server.metti(self.ab + "luca.vcf", scheda("Luca", "Neri", "333"))
        # A book made by a first sync gets the mode --importa gives, the state no more.
        for maschera, modo in ((0o022, 0o644), (0o077, 0o600)):
            with self.subTest(umask=oct(maschera)):
                for nome in (self.rubrica, stato):
                    if os.path.exists(nome):
                        os.remove(nome)
                p = self.avvia(["--sincronizza", self.server.url(self.ab), self.rubrica],
                               umask=maschera)
                self.assertEqual(self.fine(p)[::2], (0, ""))
                self.assertEqual(stat.S_IMODE(os.stat(self.rubrica).st_mode), modo)
                self.assertEqual(stat.S_IMODE(os.stat(stato).st_mode), modo)
        # A private book keeps its state private, a state readable by all from before
        # included; a state the user made more private stays so.
        for libro, prima, dopo in ((0o600, 0o644, 0o600), (0o640, None, 0o640),
                                   (0o644, 0o600, 0o600)):
            with self.subTest(libro=oct(libro), prima=prima):
                if prima is None:
                    os.remove(stato)
                    self.server.togli(self.href_di("Luca")[0])
                    self.scrivi_rubrica([])
                    url = [self.server.url(self.ab)]
                else:
                    os.chmod(stato, prima)
                    url = []
                os.chmod(self.rubrica, libro)
                p = self.avvia(["--sincronizza"] + url + [self.rubrica], umask=0o022)
                self.assertEqual(self.fine(p)[::2], (0, ""))
                self.assertEqual(stat.S_IMODE(os.stat(stato).st_mode), dopo)


class ServerDifettoso(Base):
    """A server that cuts its listings short, refuses cards or gives weak ETags: Xandikos
    behind a ProxyDifettoso, one per story."""
    TIPO = "xandikos"

    def setUp(self):
        super().setUp()
        self.proxy = ProxyDifettoso(self.server.porta, self.ab)
        self.url = self.proxy.url(self.ab)

    def tearDown(self):
        self.proxy.ferma()
        super().tearDown()

    def sincro(self):
        """A sync through the proxy: its exit status, its seven counts (None without a
        report line) and its standard error."""
        stato, out, err = self.esegui(self.url, self.rubrica)
        m = RESOCONTO.match(out)
        self.assertTrue(m is not None or out == "", out)
        return stato, m and tuple(int(x) for x in m.groups()[2:]), err

    def avviso(self, testo):
        return f"rubrica: '{self.url}': {testo}\n"

    def elencate(self):
        """The cards the proxy lists now, by their book lines."""
        conn = http.client.HTTPConnection("127.0.0.1", self.proxy.porta, timeout=30)
        conn.request("PROPFIND", self.ab, '<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>',
                     {"Depth": "1", "Content-Type": "application/xml"})
        corpo = conn.getresponse().read()
        conn.close()
        schede = self.server.schede(self.ab)
        return {campi_scheda(schede[r.findtext("{DAV:}href")])
                for r in ET.fromstring(corpo).iter("{DAV:}response")
                if r.findtext("{DAV:}href") in schede}

    def test_elenco_troncato_non_elimina_nulla_da_nessun_lato(self):
        righe = [f"N{i:02};Cognome;{i};" for i in range(20)]
        self.scrivi_rubrica(righe)
        self.assertEqual(self.sincro(), (0, (0, 0, 0, 20, 0, 0, 0), ""))
        self.proxy.tronca = 12
        elencate = self.elencate()
        self.assertEqual(len(elencate), 12)
        tagliate = sorted(set(righe) - elencate)
        # Deleted in the book: one contact listed, one cut off; on the server, one cut off.
        # A new line waits too: its card may be among those not listed.
        via = {sorted(elencate)[0], tagliate[0]}
        href, _ = self.href_di(tagliate[1].split(";")[0])
        self.server.togli(href)
        libro = [r for r in righe if r not in via] + ["Nuovo;Contatto;99;"]
        self.scrivi_rubrica(libro)
        server = self.server.schede(self.ab)
        self.assertEqual(self.sincro(), (0, (0,) * 7, self.avviso(
            "elenco incompleto dal server: nessuna eliminazione")))
        self.assertEqual(self.righe(), libro)
        self.assertEqual(self.server.schede(self.ab), server)
        # Listed whole again: each deletion is made, the new line sent.
        self.proxy.tronca = None
        self.assertEqual(self.sincro(), (0, (0, 0, 1, 1, 0, 2, 0), ""))
        self.assertNotIn(tagliate[1], self.righe())
        self.assertStessiContatti()
        self.assertNienteDaFare()

    def test_elenco_troncato_completato_dal_server(self):
        righe = [f"N{i:02};Cognome;{i};" for i in range(12)]
        self.scrivi_rubrica(righe)
        self.sincro()
        # A sync-collection cut short with no way on: the plain listing completes it.
        self.proxy.tronca, self.proxy.tronca_propfind = 5, False
        href, _ = self.href_di("N00")
        self.server.togli(href)
        self.scrivi_rubrica(righe[:1] + righe[2:])
        self.assertEqual(self.sincro(), (0, (0, 0, 1, 0, 0, 1, 0), ""))
        self.assertEqual(self.righe(), righe[2:])
        # A sync-collection in parts, each giving the token for the rest.
        self.proxy.continua, self.proxy.tronca_propfind = True, True
        href, _ = self.href_di("N02")
        self.server.togli(href)
        self.scrivi_rubrica(righe[2:3] + righe[4:])
        self.assertEqual(self.sincro(), (0, (0, 0, 1, 0, 0, 1, 0), ""))
        self.assertEqual(self.righe(), righe[4:])
        self.assertStessiContatti()
        self.assertGreater(sum(1 for m, p, _ in self.proxy.richieste if m == "REPORT"), 3)

    def test_scheda_senza_etag(self):
        righe = ["Anna;Bianchi;111;", "Luca;Neri;333;", "Mario;Rossi;222;"]
        self.scrivi_rubrica(righe)
        self.sincro()
        self.proxy.senza_etag, _ = self.href_di("Neri")
        self.scrivi_rubrica(righe[:2])
        server = self.server.schede(self.ab)
        self.assertEqual(self.sincro(), (0, (0,) * 7, self.avviso(
            "elenco incompleto dal server: nessuna eliminazione")))
        self.assertEqual(self.righe(), righe[:2])
        self.assertEqual(self.server.schede(self.ab), server)
        self.proxy.senza_etag = None
        self.assertEqual(self.sincro(), (0, (0, 0, 0, 0, 0, 1, 0), ""))
        self.assertStessiContatti()

    def test_schede_rifiutate_dal_server(self):
        for codice in (400, 403, 409, 413, 415):
            with self.subTest(codice=codice):
                self.ab = self.server.nuova_rubrica()
                self.proxy.ferma()
                self.proxy = ProxyDifettoso(self.server.porta, self.ab)
                self.url = self.proxy.url(self.ab)
                self.rubrica = os.path.join(self.cartella, f"rubrica{codice}.txt")
                self.server.metti(self.ab + "m.vcf", scheda("Mario", "Rossi", "222"))
                self.scrivi_rubrica(["Anna;Bianchi;111;", "Luca;Neri;333;"])
                self.proxy.rifiuta = {"Neri": codice}
                rifiutata = f"il server ha rifiutato '%s' (HTTP {codice})"
                # The other cards go on; the book and the state are written; exit 1.
                self.assertEqual(self.sincro(), (1, (1, 0, 0, 1, 0, 0, 0),
                                                 self.avviso(rifiutata % "Luca Neri")))
                self.assertEqual(self.righe(), ["Anna;Bianchi;111;", "Luca;Neri;333;",
                                                "Mario;Rossi;222;"])
                self.assertEqual(self.contatti_server(), ["Anna;Bianchi;111;", "Mario;Rossi;222;"])
                # Tried again by the next sync, with a changed contact refused too.
                self.proxy.rifiuta[":112\r\n"] = codice
                self.scrivi_rubrica(["Anna;Bianchi;112;", "Luca;Neri;333;", "Mario;Rossi;222;"])
                self.assertEqual(self.sincro(), (1, (0,) * 7, self.avviso(rifiutata % "Luca Neri") +
                                                 self.avviso(rifiutata % "Anna Bianchi")))
                self.assertEqual(self.contatti_server(), ["Anna;Bianchi;111;", "Mario;Rossi;222;"])
                self.proxy.rifiuta = {}
                self.assertEqual(self.sincro(), (0, (0, 0, 0, 1, 1, 0, 0), ""))
                self.assertStessiContatti()
                if codice in (400, 403, 409):
                    self.proxy.rifiuta_eliminazioni = codice
                    self.scrivi_rubrica(["Anna;Bianchi;112;", "Luca;Neri;333;"])
                    self.assertEqual(self.sincro(), (1, (0,) * 7,
                                                     self.avviso(rifiutata % "Mario Rossi")))
                    self.assertIn("Mario;Rossi;222;", self.contatti_server())
                    self.proxy.rifiuta_eliminazioni = None
                    self.assertEqual(self.sincro(), (0, (0, 0, 0, 0, 0, 1, 0), ""))
                    self.assertStessiContatti()

    def test_modifica_respinta_a_ogni_giro(self):
        self.scrivi_rubrica(["Anna;Bianchi;111;", ";;555;"])
        self.assertEqual(self.sincro(), (0, (0, 0, 0, 2, 0, 0, 0), ""))
        # Refused for its ETag round after round: left for the next sync, named, not counted.
        self.proxy.cambia_sempre = True
        self.scrivi_rubrica(["Anna;Bianchi;112;"])
        del self.proxy.richieste[:]
        lasciata = "il server non ha accettato %s (HTTP 412): lasciata alla prossima sincronizzazione"
        self.assertEqual(self.sincro(), (1, (0,) * 7, self.avviso(
            lasciata % "la modifica di 'Anna Bianchi'") + self.avviso(
            lasciata % "l'eliminazione di '555'")))
        self.assertEqual(sum(1 for m, _, _ in self.proxy.richieste if m == "PUT"), 4)
        self.assertEqual(self.contatti_server(), [";;555;", "Anna;Bianchi;111;"])
        self.proxy.cambia_sempre = False
        self.assertEqual(self.sincro(), (0, (0, 0, 0, 0, 1, 1, 0), ""))
        self.assertStessiContatti()

    def test_etag_deboli(self):
        self.proxy.deboli = True
        self.server.metti(self.ab + "l.vcf", scheda("Luca", "Neri", "333"))
        self.scrivi_rubrica(["Anna;Bianchi;111;", "Mario;Rossi;222;"])
        self.assertEqual(self.sincro(), (0, (1, 0, 0, 2, 0, 0, 0), ""))
        # A weak tag never matches: the changes to the server's cards wait, named; those the
        # server made reach the book.
        href, testo = self.href_di("Neri")
        self.server.metti(href, self.telefono_cambiato(testo, "333", "334"))
        self.scrivi_rubrica(["Anna;Bianchi;112;", "Luca;Neri;333;"])
        lasciata = "il server non ha accettato %s (HTTP 412): lasciata alla prossima sincronizzazione"
        atteso = (self.avviso(lasciata % "la modifica di 'Anna Bianchi'") +
                  self.avviso(lasciata % "l'eliminazione di 'Mario Rossi'"))
        del self.proxy.richieste[:]
        self.assertEqual(self.sincro(), (1, (0, 1, 0, 0, 0, 0, 0), atteso))
        self.assertEqual(self.righe(), ["Anna;Bianchi;112;", "Luca;Neri;334;"])
        self.assertEqual(self.contatti_server(), ["Anna;Bianchi;111;", "Luca;Neri;334;",
                                                  "Mario;Rossi;222;"])
        # Sent with the tags as listed, once each: no round again for a weak tag.
        condizioni = [se for _, _, se in self.proxy.richieste if se]
        self.assertEqual(len(condizioni), 2, self.proxy.richieste)
        self.assertTrue(all(se.startswith('W/"') for se in condizioni), condizioni)
        self.assertEqual(self.sincro(), (1, (0,) * 7, atteso))
        # Strong tags again: the changes left go through.
        self.proxy.deboli = False
        self.assertEqual(self.sincro(), (0, (0, 0, 0, 0, 1, 1, 0), ""))
        self.assertStessiContatti()


    def test_in_volo_stesso_esito_di_una_alla_volta(self):
        """A first upload of 60 contacts, then 30 changed and 10 deleted, with refusals and
        412s mixed in, through a stand-in that handles requests side by side and through one
        that handles them one at a time: the same counts, messages (in the same order), book
        and state; requests in flight at once only where the server gains."""
        def passi(in_fila):
            self.ab = self.server.nuova_rubrica()
            self.proxy.ferma()
            self.proxy = ProxyDifettoso(self.server.porta, self.ab)
            self.proxy.ritardo, self.proxy.in_fila = 0.02, in_fila
            self.url = self.proxy.url(self.ab)
            self.rubrica = os.path.join(self.cartella, f"rubrica{int(in_fila)}.txt")
            righe = [f"Nome{i:02};Cognome{i:02};{100 + i};" for i in range(60)]
            self.scrivi_rubrica(righe)
            self.proxy.rifiuta = {"Nome07": 403, "Nome31": 409, "Nome45": 412, "Nome52": 412}
            esiti, accodate = [], []

            def sincro():
                self.proxy.accodate = 0
                esiti.append(self.sincro())
                accodate.append(self.proxy.accodate)
            sincro()
            self.proxy.rifiuta = {":912\r\n": 412, ":920\r\n": 403, ":925\r\n": 412}
            righe = [r.replace(";1", ";9") if 10 <= i < 40 else r for i, r in enumerate(righe)
                     if not 50 <= i < 60]
            self.scrivi_rubrica(righe)
            sincro()
            self.proxy.rifiuta = {}
            sincro()
            self.assertStessiContatti()
            if in_fila:
                # A few at once to try, then one at a time.
                self.assertLess(max(accodate), 8, accodate)
            with open(os.path.join(self.cartella, f".rubrica{int(in_fila)}.txt.sincro")) as f:
                voci = sorted(r.split("\t")[-1] for r in f.read().splitlines()
                              if r.startswith("scheda\t"))
            # The messages name the stand-in's URL, which differs between the two.
            esiti = [(e[0], e[1], e[2].replace(self.url, "URL")) for e in esiti]
            return esiti, self.righe(), voci

        serie = passi(True)
        insieme = passi(False)
        if not WINDOWS:
            self.assertGreater(self.proxy.in_volo_massimo, 1)
            self.assertLessEqual(self.proxy.in_volo_massimo, IN_VOLO)
        self.assertEqual(insieme, serie)
        esiti, righe, voci = serie
        rifiutata = "rubrica: 'URL': il server ha rifiutato '%s' (HTTP %d)\n"
        lasciata = ("rubrica: 'URL': il server non ha accettato %s di '%s' (HTTP 412): lasciata "
                    "alla prossima sincronizzazione\n")
        self.assertEqual(esiti[0], (1, (0, 0, 0, 56, 0, 0, 0),
                                    rifiutata % ("Nome07 Cognome07", 403) +
                                    rifiutata % ("Nome31 Cognome31", 409) +
                                    lasciata % ("l'aggiunta", "Nome45 Cognome45") +
                                    lasciata % ("l'aggiunta", "Nome52 Cognome52")))
        # Each message once, though the 412s made the sync go round again.
        self.assertEqual(esiti[1], (1, (0, 0, 0, 3, 26, 9, 0),
                                    rifiutata % ("Nome20 Cognome20", 403) +
                                    lasciata % ("la modifica", "Nome12 Cognome12") +
                                    lasciata % ("la modifica", "Nome25 Cognome25")))
        self.assertEqual(esiti[2], (0, (0, 0, 0, 0, 3, 0, 0), ""))
        self.assertEqual(sorted(righe), voci)

    def test_query_rifiutata_troncata_o_incompleta(self):
        # A first download of 150 cards: one query, and multigets for what it did not give.
        for i in range(150):
            self.server.metti(self.ab + f"q{i:03}.vcf", scheda(f"Nome{i:03}", "Q", str(i)))
        casi = [(None, []), (501, ["addressbook-multiget"] * 2),
                ("tronca", ["addressbook-multiget"]), ("senza_etag", ["addressbook-multiget"]),
                ("manca", ["addressbook-multiget"])]
        for guasto, multiget in casi:
            with self.subTest(guasto=guasto):
                self.proxy.query, self.proxy.report = guasto, []
                self.rubrica = os.path.join(self.cartella, f"q-{guasto}.txt")
                self.assertEqual(self.sincro(), (0, (150, 0, 0, 0, 0, 0, 0), ""))
                self.assertEqual(self.proxy.report,
                                 ["sync-collection", "addressbook-query"] + multiget)
                self.assertEqual(len(set(self.righe())), 150)
                self.assertStessiContatti()
                self.proxy.report = []
                self.assertEqual(self.sincro(), (0, (0,) * 7, ""))
                self.assertEqual(self.proxy.report, ["sync-collection"])


class MultigetInVolo(Base):
    """Radicale behind a ProxyDifettoso that leaves the cards' data out of its listing and
    refuses the query, so that a first download comes in multigets."""
    TIPO = "radicale"

    def test_multiget_in_volo(self):
        """A first download of 850 cards: nine multigets, in flight at once through a
        stand-in that handles them side by side, one at a time after a few through one that
        serialises them; the same book either way."""
        cartella = os.path.join(self.server.cartella, "dati", "collection-root",
                                self.ab.strip("/"))
        for i in range(850):
            with open(os.path.join(cartella, f"v{i:03}.vcf"), "w", newline="") as f:
                f.write(scheda(f"Nome{i:03}", "V", str(i)))
        proxy = ProxyDifettoso(self.server.porta, self.ab)
        self.addCleanup(proxy.ferma)
        proxy.senza_dati, proxy.query, proxy.ritardo = True, 501, 0.02
        libri = {}
        for in_fila in (True, False):
            proxy.report, proxy.in_fila = [], in_fila
            proxy.accodate = proxy.in_volo_massimo = 0
            self.rubrica = os.path.join(self.cartella, f"v{int(in_fila)}.txt")
            stato, out, err = self.esegui(proxy.url(self.ab), self.rubrica)
            self.assertEqual((stato, err), (0, ""), out)
            self.assertIn("qui 850 aggiunti", out)
            self.assertEqual(proxy.report, ["sync-collection", "addressbook-query"] +
                             ["addressbook-multiget"] * 9)
            self.assertStessiContatti()
            libri[in_fila] = self.righe()
            if in_fila:
                self.assertLess(proxy.accodate, 8)
            elif not WINDOWS:
                self.assertGreater(proxy.in_volo_massimo, 1)
        self.assertEqual(libri[True], libri[False])


class Liste:
    """Several numbers and addresses in a field, and cards that are groups, through a sync
    and a second client (plain HTTP here) that changes only other properties."""

    GRUPPO_40 = ("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:gruppo-famiglia\r\nKIND:group\r\n"
                 "FN:Famiglia\r\nN:Famiglia;;;;\r\nMEMBER:urn:uuid:paola\r\nEND:VCARD\r\n")
    GRUPPO_X = ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:gruppo-amici\r\nN:Amici;;;;\r\nFN:Amici\r\n"
                "X-ADDRESSBOOKSERVER-KIND:group\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:mario\r\n"
                "END:VCARD\r\n")

    def gruppi(self):
        return {h: t for h, t in self.server.schede(self.ab).items() if "gruppo-" in t}

    def test_liste_e_gruppi_nei_due_sensi(self):
        paola = "Paola;Verdi;+39 02 1, 333 1234567;paola@casa.it;paola@lavoro.it"
        self.scrivi_rubrica([paola])
        self.server.metti(self.ab + "mario.vcf", scheda(
            "Mario", "Rossi", "333 2", "mario@x.it",
            "TEL;TYPE=WORK:06 2\nitem1.EMAIL;TYPE=HOME:m@casa.it"))
        self.server.metti(self.ab + "famiglia.vcf", self.GRUPPO_40)
        self.server.metti(self.ab + "amici.vcf", self.GRUPPO_X)
        gruppi = self.gruppi()
        self.assertEqual(len(gruppi), 2)
        self.assertEqual(self.sincronizza(), (1, 0, 0, 1, 0, 0, 0))
        mario = "Mario;Rossi;333 2, 06 2;mario@x.it, m@casa.it"
        self.assertEqual(self.righe(), [mario, paola])
        # The line goes as a property per value, the first of each preferred.
        _, testo = self.href_di("Paola")
        testo = srotola(testo)
        for riga in ("TEL;TYPE=pref:+39 02 1", "TEL:333 1234567",
                     "EMAIL;TYPE=INTERNET,pref:paola@casa.it", "EMAIL;TYPE=INTERNET:paola@lavoro.it"):
            self.assertIn(riga + "\r\n", testo)
        self.assertEqual(self.gruppi(), gruppi)
        self.assertNienteDaFare()
        # A second client adds a birthday to every card: no line is written again, whatever
        # separator it was written with.
        for href, testo in self.server.schede(self.ab).items():
            self.server.metti(href, testo.replace("END:VCARD", "BDAY:1980-01-01\r\nEND:VCARD"))
        gruppi = self.gruppi()
        with open(self.rubrica, "rb") as f:
            libro = f.read()
        self.assertEqual(self.sincronizza(url=False), (0,) * 7)
        with open(self.rubrica, "rb") as f:
            self.assertEqual(f.read(), libro)
        self.assertNienteDaFare()
        # In the book: a number and an address gone, a number added. The values kept keep
        # their lines, the new one comes plain, the rest of the card stays.
        self.scrivi_rubrica([mario, "Paola;Verdi;333 1234567, 02 5;paola@lavoro.it"])
        self.assertEqual(self.sincronizza(url=False), (0, 0, 0, 0, 1, 0, 0))
        _, testo = self.href_di("Paola")
        testo = srotola(testo)
        for riga in ("TEL:333 1234567", "TEL:02 5", "EMAIL;TYPE=INTERNET:paola@lavoro.it",
                     "BDAY:1980-01-01"):
            self.assertIn(riga + "\r\n", testo)
        self.assertNotIn("+39 02 1", testo)
        self.assertNotIn("paola@casa.it", testo)
        # On the server: an address added to Mario's card comes into his line with the others.
        href, testo = self.href_di("Mario")
        self.server.metti(href, testo.replace("END:VCARD", "EMAIL;TYPE=WORK:mario@lavoro.it\r\nEND:VCARD"))
        self.assertEqual(self.sincronizza(url=False), (0, 1, 0, 0, 0, 0, 0))
        self.assertIn("Mario;Rossi;333 2, 06 2;mario@x.it, m@casa.it, mario@lavoro.it", self.righe())
        self.assertEqual(self.gruppi(), gruppi)
        self.assertNienteDaFare()

    def riscrivi_stato(self, righe):
        """The state file beside the book with each of its lines replaced as `righe` says
        (old text: new text), as an older sync would have left it."""
        percorso = os.path.join(self.cartella, ".rubrica.txt.sincro")
        with open(percorso, newline="") as f:
            testo = f.read()
        for vecchio, nuovo in righe.items():
            self.assertIn(vecchio, testo)
            testo = testo.replace(vecchio, nuovo)
        with open(percorso, "w", newline="") as f:
            f.write(testo)

    def test_lo_stato_lasciato_dalla_regola_di_prima(self):
        # The cards as the sync used to write and read them: a list in one EMAIL, and a
        # second number that it never brought into the book; a group read as a contact.
        self.server.metti(self.ab + "paola.vcf", scheda(
            "Paola", "Verdi", "+39 02 1", "paola@casa.it\\;paola@lavoro.it"))
        self.server.metti(self.ab + "anna.vcf", scheda("Anna", "Bianchi", "111", "",
                                                       "TEL;TYPE=WORK:0611"))
        self.server.metti(self.ab + "amici.vcf", self.GRUPPO_X)
        self.scrivi_rubrica(["Anna;Bianchi;111, 0611;", "Paola;Verdi;+39 02 1;paola@casa.it, paola@lavoro.it"])
        self.assertEqual(self.sincronizza(), (0,) * 7)
        with open(os.path.join(self.cartella, ".rubrica.txt.sincro"), newline="") as f:
            gruppo = re.search(r"senza-dati\t([^\t\r\n]*amici[^\t\r\n]*)\t([^\r\n]*)", f.read())
        self.assertIsNotNone(gruppo)
        href_amici = gruppo.group(1)
        self.riscrivi_stato({
            "\tAnna;Bianchi;111, 0611;": "\tAnna;Bianchi;111;",
            "\tPaola;Verdi;+39 02 1;paola@casa.it, paola@lavoro.it":
                "\tPaola;Verdi;+39 02 1;paola@casa.it;paola@lavoro.it",
            gruppo.group(0): f"scheda\t{href_amici}\t{gruppo.group(2)}\t;Amici;;"})
        self.scrivi_rubrica([";Amici;;", "Anna;Bianchi;111;", "Paola;Verdi;+39 02 1;paola@casa.it;paola@lavoro.it"])
        server = self.server.schede(self.ab)
        # The first sync after: the group's line leaves the book, the group stays; the cards
        # that hold more than their lines wait for their next change; nothing is written there.
        self.assertEqual(self.sincronizza(url=False), (0, 0, 1, 0, 0, 0, 0))
        self.assertEqual(self.righe(), ["Anna;Bianchi;111;", "Paola;Verdi;+39 02 1;paola@casa.it;paola@lavoro.it"])
        self.assertEqual(self.server.schede(self.ab), server)
        self.assertNienteDaFare()
        # A second client adds a birthday everywhere: Anna's card brings its second number,
        # Paola's line stays as it was written.
        for href, testo in self.server.schede(self.ab).items():
            self.server.metti(href, testo.replace("END:VCARD", "BDAY:1980-01-01\r\nEND:VCARD"))
        self.assertEqual(self.sincronizza(url=False), (0, 1, 0, 0, 0, 0, 0))
        self.assertEqual(self.righe(), ["Anna;Bianchi;111, 0611;", "Paola;Verdi;+39 02 1;paola@casa.it;paola@lavoro.it"])
        self.assertIn(href_amici, self.server.schede(self.ab))
        self.assertNienteDaFare()


class Scaricamento:
    """How the cards come: with the listing where the server gives them there (Radicale),
    else in one addressbook-query for a first download and in multigets for a few
    (Xandikos). SCARICA and CAMBIATA are the REPORTs a first download of 150 cards and the
    sync of one changed card send."""

    def riempi(self, n):
        """N cards on the server; their book lines."""
        righe = []
        for i in range(n):
            uid = f"c{i:04}"
            testo = scheda(f"Nome{i:03}", "Cognome", f"06{i:04}")
            if self.TIPO == "radicale":
                # Straight into its folder: one PUT checks a bcrypt password each time.
                cartella = os.path.join(self.server.cartella, "dati", "collection-root",
                                        self.ab.strip("/"))
                with open(os.path.join(cartella, uid + ".vcf"), "w", newline="") as f:
                    f.write(testo)
            else:
                self.server.metti(self.ab + uid + ".vcf", testo)
            righe.append(f"Nome{i:03};Cognome;06{i:04};")
        return righe

    def test_le_schede_chieste_nel_modo_che_costa_meno(self):
        righe = self.riempi(150)
        proxy = ProxyDifettoso(self.server.porta, self.ab)
        try:
            stato, out, err = self.esegui(proxy.url(self.ab), self.rubrica)
            self.assertEqual((stato, err), (0, ""), out)
            self.assertEqual(sorted(self.righe()), righe)
            self.assertEqual(proxy.report, self.SCARICA)
            self.assertNotIn("GET", [m for m, _, _ in proxy.richieste])
            # One card changed on the server.
            href, testo = self.href_di("Nome007")
            self.server.metti(href, self.telefono_cambiato(testo, "060007", "999"))
            proxy.report.clear()
            stato, out, err = self.esegui(proxy.url(self.ab), self.rubrica)
            self.assertEqual((stato, err), (0, ""), out)
            self.assertIn("Nome007;Cognome;999;", self.righe())
            self.assertEqual(proxy.report, self.CAMBIATA)
            self.assertStessiContatti()
        finally:
            proxy.ferma()


class Radicale(Base, Storie, Casuale, Compagnia, Scaricamento, Liste):
    TIPO = "radicale"
    SCARICA = CAMBIATA = ["sync-collection"]

    def test_password_errata_e_senza_password(self):
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        self.netrc("sbagliata")
        url = self.server.url(self.ab)
        stato, out, err = self.esegui(url, self.rubrica)
        self.assertEqual((stato, out), (1, ""))
        self.assertEqual(err, f"rubrica: '{url}': accesso negato: nome utente o password errati "
                              "(HTTP 401)\n")
        self.assertNotIn("sbagliata", err)
        self.assertFalse(os.path.exists(os.path.join(self.cartella, ".rubrica.txt.sincro")))
        # No netrc and no terminal to ask at: a failure that names what is missing.
        os.unlink(self.file_netrc())
        stato, out, err = self.esegui(url, self.rubrica)
        self.assertEqual((stato, out), (1, ""))
        self.assertIn("password", err)

    def test_errori_d_uso_e_di_stato(self):
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        url = self.server.url(self.ab)
        casi = [
            (("http://mario:segreta@127.0.0.1/ab/", self.rubrica), 2, "password"),
            ((self.rubrica,), 2, "URL"),
            (("ftp://127.0.0.1/", self.rubrica), 2, "URL"),
            (("--prova", "--forza"), 2, ""),
        ]
        for argomenti, atteso, testo in casi:
            stato, out, err = self.esegui(*argomenti)
            self.assertEqual((stato, out), (atteso, ""), argomenti)
            self.assertIn(testo, err)
            self.assertEqual(err.count("\n"), 1, err)
            self.assertNotIn("segreta", err)
        self.sincronizza()
        # Another address book for a synced book: refused, unless --forza.
        altra = self.server.nuova_rubrica()
        stato, out, err = self.esegui(self.server.url(altra), self.rubrica)
        self.assertEqual((stato, out), (1, ""))
        self.assertIn("--forza", err)
        self.assertEqual(self.server.schede(altra), {})
        stato, out, _ = self.esegui("--forza", self.server.url(altra), self.rubrica)
        self.assertEqual(stato, 0)
        self.assertEqual(len(self.server.schede(altra)), 1)
        self.assertEqual(len(self.server.schede(self.ab)), 1)
        # A synced book that is gone is an error, never a mass deletion.
        os.unlink(self.rubrica)
        stato, out, err = self.esegui(self.rubrica)
        self.assertEqual((stato, out), (1, ""))
        self.assertIn(self.nome(self.rubrica), err)
        self.assertEqual(len(self.server.schede(altra)), 1)

    @solo_posix("the question at a terminal is shown on a pseudo-terminal: NOT tested under Wine")
    def test_password_chiesta_una_volta_al_terminale_senza_eco(self):
        os.unlink(self.file_netrc())
        self.server.metti(self.ab + "l.vcf", scheda("Luca", "Neri", "333"))
        url = self.server.url(self.ab)
        domanda = f"Password per {UTENTE}@127.0.0.1:{self.server.porta}: "
        env = {"PATH": os.environ["PATH"], "HOME": self.casa, "LANG": "C.UTF-8"}
        casi = [("sbagliata", 1, f"rubrica: '{url}': accesso negato: nome utente o password "
                                 "errati (HTTP 401)\r\n"),
                (PASSWORD, 0, f"Sincronizzata '{self.rubrica}': qui 1 aggiunti, 0 modificati, "
                              "0 eliminati; sul server 0 aggiunti, 0 modificati, 0 eliminati; "
                              "0 conflitti\r\n")]
        for digitata, atteso, fine in casi:
            with self.subTest(digitata):
                pid, fd = pty.fork()
                if pid == 0:
                    os.execve(PROGRAMMA, [PROGRAMMA, "--sincronizza", url, self.rubrica], env)
                schermo = b""
                try:
                    while domanda.encode() not in schermo:
                        pronti, _, _ = select.select([fd], [], [], 20)
                        self.assertTrue(pronti, f"nessuna domanda: {schermo!r}")
                        schermo += os.read(fd, 4096)
                    os.write(fd, digitata.encode() + b"\r")
                    while True:
                        pronti, _, _ = select.select([fd], [], [], 60)
                        self.assertTrue(pronti, f"il programma non finisce: {schermo!r}")
                        try:
                            blocco = os.read(fd, 4096)
                        except OSError:  # the program has ended: the terminal is gone
                            break
                        if not blocco:
                            break
                        schermo += blocco
                finally:
                    _, stato = os.waitpid(pid, 0)
                    os.close(fd)
                # Asked once, nothing typed shown, then the sync's own line.
                self.assertEqual(schermo.decode(), domanda + "\r\n" + fine)
                self.assertEqual(os.waitstatus_to_exitcode(stato), atteso)
        self.assertEqual(self.righe(), ["Luca;Neri;333;"])

    @solo_posix("libcurl and expat are POSIX libraries; the Windows build uses the system's")
    def test_librerie_mancanti_o_inservibili(self):
        # The program links neither libcurl nor expat: it starts without them, and a sync
        # loads them.
        ldd = subprocess.run(["ldd", PROGRAMMA], capture_output=True, text=True, check=True)
        self.assertNotIn("libcurl", ldd.stdout)
        self.assertNotIn("libexpat", ldd.stdout)
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        url = self.server.url(self.ab)
        cartella = os.path.join(self.cartella, "lib")
        # The loader finds these first: an empty file, which cannot be loaded, and a
        # shared object of that name without the library's functions.
        casi = [("libcurl.so.4", None, "impossibile caricare libcurl.so.4"),
                ("libcurl.so.4", "int rubrica_niente;\n", "libcurl.so.4 non ha curl_"),
                ("libexpat.so.1", None, "impossibile caricare libexpat.so.1"),
                ("libexpat.so.1", "int rubrica_niente;\n", "libexpat.so.1 non ha XML_")]
        for libreria, sorgente, testo in casi:
            with self.subTest(testo):
                shutil.rmtree(cartella, ignore_errors=True)
                os.mkdir(cartella)
                percorso = os.path.join(cartella, libreria)
                if sorgente is None:
                    open(percorso, "w").close()
                else:
                    c = os.path.join(self.cartella, "vuota.cpp")
                    with open(c, "w") as f:
                        f.write(sorgente)
                    subprocess.run(["c++", "-shared", "-fPIC", f"-Wl,-soname,{libreria}", "-o",
                                    percorso, c], check=True)
                stato, out, err = self.esegui(url, self.rubrica,
                                              ambiente={"LD_LIBRARY_PATH": cartella})
                self.assertEqual((stato, out), (1, ""))
                self.assertTrue(err.startswith(f"rubrica: '{url}': errore di rete: "), err)
                self.assertIn(testo, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(self.righe(), ["Anna;Bianchi;111;"])
                self.assertFalse(os.path.exists(os.path.join(self.cartella, ".rubrica.txt.sincro")))
        # With the system's library the same sync works.
        self.assertEqual(self.sincronizza(), (0, 0, 0, 1, 0, 0, 0))

    @solo_posix("Wine trusts its own certificate store, not the test's: NOT tested under Wine")
    def test_https_con_una_ca_di_prova(self):
        cartella = tempfile.mkdtemp(prefix="rubrica-ca-")
        try:
            ca_key, ca = os.path.join(cartella, "ca.key"), os.path.join(cartella, "ca.pem")
            key, csr, crt = (os.path.join(cartella, n) for n in ("s.key", "s.csr", "s.pem"))
            ext = os.path.join(cartella, "ext")
            with open(ext, "w") as f:
                f.write("subjectAltName=IP:127.0.0.1\n")
            q = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            ca_key, "-out", ca, "-days", "2", "-subj", "/CN=CA di prova"], **q)
            subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                            "-out", csr, "-subj", "/CN=127.0.0.1"], **q)
            subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                            "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext], **q)
            server = Server("radicale", https=(crt, key, ca))
            try:
                ab = server.nuova_rubrica()
                server.metti(ab + "l.vcf", scheda("Luca", "Neri", "333"))
                url = server.url(ab)
                self.scrivi_rubrica([])
                stato, out, err = self.esegui(url, self.rubrica, ambiente={"SSL_CERT_FILE": "/dev/null",
                                                                       "CURL_CA_BUNDLE": ca})
                self.assertEqual((stato, err), (0, ""))
                self.assertEqual(self.righe(), ["Luca;Neri;333;"])
                stato, out, err = self.esegui(url, os.path.join(cartella, "altra.txt"))
                self.assertEqual((stato, out), (1, ""))
                self.assertTrue(err.startswith(f"rubrica: '{url}': errore TLS"), err)
            finally:
                server.ferma()
        finally:
            shutil.rmtree(cartella, ignore_errors=True)


class Xandikos(Base, Storie, Casuale, Scaricamento, Liste):
    TIPO = "xandikos"
    SCARICA = ["sync-collection", "addressbook-query"]
    CAMBIATA = ["sync-collection", "addressbook-multiget"]

    @solo_posix("Wine's WinHTTP has no Digest (it refuses the scheme): NOT tested under Wine")
    def test_autenticazione_digest(self):
        proxy = ProxyDigest(self.server.porta)
        try:
            self.server.metti(self.ab + "l.vcf", scheda("Luca", "Neri", "333"))
            self.scrivi_rubrica(["Anna;Bianchi;111;"])
            url = f"http://{UTENTE}@127.0.0.1:{proxy.porta}{self.ab}"
            self.netrc("sbagliata")
            stato, out, err = self.esegui(url, self.rubrica)
            self.assertEqual((stato, out), (1, ""))
            self.assertEqual(err, f"rubrica: '{url}': accesso negato: nome utente o password "
                                  "errati (HTTP 401)\n")
            self.assertEqual(proxy.autenticate, 0)
            self.netrc(PASSWORD)
            stato, out, err = self.esegui(url, self.rubrica)
            self.assertEqual((stato, err), (0, ""), out)
            self.assertEqual(sorted(self.righe()), ["Anna;Bianchi;111;", "Luca;Neri;333;"])
            self.assertStessiContatti()
            self.assertGreater(proxy.autenticate, 0)
            # The password never went in the clear to a server that asks for Digest.
            self.assertEqual(set(proxy.schemi) - {"", "Digest"}, set(), proxy.schemi)
            # Digest goes over plain http to a host not judged loopback too ("127.1").
            with open(self.file_netrc(), "a") as f:
                f.write(f"machine 127.1 login {UTENTE} password {PASSWORD}\n")
            altra = os.path.join(self.cartella, "altra.txt")
            stato, out, err = self.esegui(f"http://{UTENTE}@127.1:{proxy.porta}{self.ab}", altra)
            self.assertEqual((stato, err), (0, ""), out)
            with open(altra) as f:
                self.assertEqual(sorted(f.read().splitlines()), sorted(self.righe()))
        finally:
            proxy.ferma()


class Cyrus(Base, Storie, Casuale):
    TIPO = "cyrus"


class Davical(Base, Storie):
    TIPO = "davical"


class SabreDav(Base, Storie, Casuale):
    """sabre/dav asking for Digest."""
    TIPO = "sabre"

    @classmethod
    def setUpClass(cls):
        if WINDOWS:
            raise unittest.SkipTest("Wine's WinHTTP has no Digest (it refuses the scheme): "
                                    "NOT tested under Wine")
        super().setUpClass()


class SabreDavBasic(Base, Storie):
    """sabre/dav asking for Basic, as for a client without Digest (vdirsyncer, WinHTTP)."""
    TIPO = "sabre-basic"

    @classmethod
    def setUpClass(cls):
        if WINDOWS:
            # sabre/dav writes each CR of a card as the reference "&#13;", which Wine 8.0's
            # XmlLite reads as a space (Windows' own gives CR): every card read is changed.
            raise unittest.SkipTest("Wine's XmlLite reads &#13; as a space: NOT tested under "
                                    "Wine")
        super().setUpClass()


class ServerFinto:
    """A stand-in server on 127.0.0.1 at a free port, for what a real server cannot be made
    to do: `rispondi(metodo, percorso, intestazioni, corpo)` gives each answer as (status,
    {header: value}, body bytes). It records the requests it was sent: (method, path,
    headers)."""

    def __init__(self, rispondi):
        import http.server
        import threading
        finto = self
        self.richieste = []

        class Gestore(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *argomenti):
                pass

            def handle(self):
                try:
                    super().handle()
                except OSError:  # the program closed the connection, as it may
                    pass

            def servi(self):
                lunghezza = int(self.headers.get("Content-Length") or 0)
                corpo = self.rfile.read(lunghezza) if lunghezza else b""
                finto.richieste.append((self.command, self.path, dict(self.headers)))
                stato, intestazioni, dati = rispondi(self.command, self.path, self.headers, corpo)
                # A Content-Length of the stand-in's own promises more than it sends: the
                # connection then closes, the answer cut short.
                intestazioni = dict(intestazioni)
                detta = intestazioni.pop("Content-Length", None)
                self.send_response(stato)
                for k, v in intestazioni.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", detta or str(len(dati)))
                self.end_headers()
                try:
                    self.wfile.write(dati)
                except OSError:  # the program stopped reading, as it may
                    pass
                if detta is not None:
                    self.close_connection = True

        for metodo in ("GET", "PUT", "DELETE", "PROPFIND", "REPORT", "OPTIONS"):
            setattr(Gestore, "do_" + metodo, Gestore.servi)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
        self.server.daemon_threads = True
        self.porta = self.server.server_address[1]
        self.filo = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.filo.start()

    def url(self, percorso="/"):
        return f"http://127.0.0.1:{self.porta}{percorso}"

    def ferma(self):
        self.server.shutdown()
        self.server.server_close()


def multistatus(*risposte):
    """A WebDAV multistatus answer of the given <response> elements' XML."""
    return ('<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus xmlns:d="DAV:" '
            'xmlns:c="urn:ietf:params:xml:ns:carddav">' + "".join(risposte) +
            "</d:multistatus>").encode()


def risposta_dav(href, prop):
    return (f"<d:response><d:href>{href}</d:href><d:propstat><d:prop>{prop}</d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")


def bomba_gzip():
    """1 GiB of blanks in 1 MB of gzip, made once."""
    global BOMBA
    if BOMBA is None:
        import zlib
        compressore = zlib.compressobj(9, zlib.DEFLATED, 31)
        blocco = b" " * (1 << 20)
        BOMBA = b"".join([compressore.compress(blocco) for _ in range(1024)] +
                         [compressore.flush()])
    return BOMBA


BOMBA = None


class ServerCheSbaglia(Base):
    """Servers that misbehave, played by stand-ins: the program must say one line and leave
    the book and its state as they were."""

    @classmethod
    def setUpClass(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        pass

    def setUp(self):
        self.cartella = tempfile.mkdtemp(prefix="rubrica-sync-")
        self.casa = os.path.join(self.cartella, "casa")
        os.mkdir(self.casa)
        self.rubrica = os.path.join(self.cartella, "rubrica.txt")
        self.scrivi_rubrica(["Anna;Bianchi;111;"])
        with open(self.rubrica, "rb") as f:
            self.prima = f.read()

    def finto(self, rispondi):
        server = ServerFinto(rispondi)
        self.addCleanup(server.ferma)
        return server

    def assertNullaScritto(self):
        with open(self.rubrica, "rb") as f:
            self.assertEqual(f.read(), self.prima)
        self.assertEqual(sorted(os.listdir(self.cartella)), ["casa", "rubrica.txt"])

    def test_nomi_delle_rubriche_mostrati_senza_controlli(self):
        # Two address books whose display names carry a line break (that would forge a line
        # of its own), a C1 control (CSI) and a bidirectional override; one href holds CSI.
        nomi = ["Casa\nrubrica: '/x': tutto cancellato", "\u009b31mRosso\u202e"]

        def rispondi(metodo, percorso, intestazioni, corpo):
            if intestazioni.get("Depth") == "0":
                return 207, {}, multistatus(risposta_dav(
                    percorso, "<d:resourcetype><d:collection/></d:resourcetype>"
                    "<c:addressbook-home-set><d:href>/casa/</d:href></c:addressbook-home-set>"))
            libro = "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
            return 207, {}, multistatus(
                risposta_dav("/casa/", "<d:resourcetype><d:collection/></d:resourcetype>"),
                risposta_dav("/casa/a/", libro + f"<d:displayname>{nomi[0]}</d:displayname>"),
                risposta_dav("/casa/b\u009b/", libro + f"<d:displayname>{nomi[1]}</d:displayname>"))

        server = self.finto(rispondi)
        url = server.url("/")
        stato, out, err = self.esegui(url, self.rubrica)
        self.assertEqual((stato, out), (1, ""))
        self.assertEqual(err, f"rubrica: '{url}': piu' rubriche sul server, indicane una:\n"
                              f"{server.url('/casa/a/')} (Casa^Jrubrica: '/x': tutto cancellato)\n"
                              f"{server.url('/casa/b%C2%9B/')} (<U+009B>31mRosso<U+202E>)\n")
        self.assertNullaScritto()

    def test_risposte_oltre_i_limiti(self):
        # An answer nested 1,000,000 deep, and one that inflates to 1 GiB (gzip, as the
        # program asks for it; without, the same size plain): each refused with one line,
        # nothing written, no crash.
        libro = "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
        profondo = multistatus(risposta_dav("/ab/a.vcf", "<d:getetag>\"1\"</d:getetag>" +
                                            "<x>" * 1000000 + "</x>" * 1000000))

        def annidata(metodo, percorso, intestazioni, corpo):
            if metodo == "PROPFIND" and intestazioni.get("Depth") == "0":
                return 207, {}, multistatus(risposta_dav(percorso, libro))
            return 207, {}, profondo

        def bomba(metodo, percorso, intestazioni, corpo):
            if "gzip" in intestazioni.get("Accept-Encoding", ""):
                return 207, {"Content-Encoding": "gzip"}, bomba_gzip()
            return 207, {}, b" " * (300 << 20)

        # Each as XML, read as it arrives, and with no Content-Type, kept whole.
        for tipo in ({"Content-Type": "application/xml; charset=utf-8"}, {}):
            def con_tipo(rispondi):
                def risposta(*argomenti):
                    stato, intestazioni, dati = rispondi(*argomenti)
                    return stato, {**tipo, **intestazioni}, dati
                return risposta

            for rispondi, perche in ((annidata, "il server non risponde come un server CardDAV"),
                                     (bomba, "risposta del server troppo grande (oltre 256 MiB)")):
                with self.subTest(perche, tipo=tipo):
                    server = self.finto(con_tipo(rispondi))
                    url = server.url("/ab/")
                    stato, out, err = self.esegui(url, self.rubrica)
                    self.assertEqual((stato, out, err), (1, "", f"rubrica: '{url}': {perche}\n"))
                    self.assertNullaScritto()

    @solo_posix("the peak memory of a process under Wine is Wine's")
    def test_una_risposta_grande_non_e_tenuta_intera(self):
        # 400 cards with a photo of 256 KiB each, some 100 MiB in one answer: what the
        # program holds at its peak is about the cards' texts once, not the answer whole
        # beside the tree of it (more than twice the texts).
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("a sanitized build's memory is the sanitizer's: NOT tested")
        libro = "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
        foto = "PHOTO;ENCODING=b;TYPE=JPEG:" + "\r\n ".join(
            [base64.b64encode(bytes(range(256)) * 768).decode()[i:i + 74]
             for i in range(0, 262144, 74)])
        schede = [risposta_dav(f"/ab/{i}.vcf", f'<d:getetag>"{i}"</d:getetag><c:address-data>'
                               f"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:{i}\r\nFN:Nome{i} Cognome\r\n"
                               f"N:Cognome;Nome{i};;;\r\nTEL:06 {i:07}\r\n{foto}\r\nEND:VCARD\r\n"
                               "</c:address-data>") for i in range(400)]
        tutto = multistatus(*schede, "<d:sync-token>http://t/1</d:sync-token>")
        testi = sum(len(s) for s in schede)

        def rispondi(metodo, percorso, intestazioni, corpo):
            xml = {"Content-Type": "application/xml; charset=utf-8"}
            if metodo == "PROPFIND":
                return 207, xml, multistatus(risposta_dav(percorso, libro))
            if metodo == "REPORT":
                return 207, xml, tutto
            return 201, {"ETag": '"nuova"'}, b""

        server = self.finto(rispondi)
        env = {"PATH": os.environ["PATH"], "HOME": self.casa, "LANG": "C.UTF-8"}
        # A child's peak memory counts what it was before exec, a copy of its parent: the
        # program is started by a small Python of its own, which says its child's peak.
        misura = ("import resource, subprocess, sys\n"
                  "r = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, "
                  "stdout=subprocess.DEVNULL)\n"
                  "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
        r = subprocess.run([sys.executable, "-c", misura, PROGRAMMA, "--sincronizza",
                            server.url("/ab/"), self.rubrica], capture_output=True, env=env,
                           timeout=120)
        stato, picco = map(int, r.stdout.split())
        self.assertEqual((stato, r.stderr.decode()), (0, ""))
        with open(self.rubrica) as f:
            self.assertEqual(len(f.readlines()), 401)
        picco *= 1024
        self.assertLess(picco, testi * 3 // 2, f"{picco >> 20} MiB for {testi >> 20} MiB")

    def test_risposta_interrotta_a_meta(self):
        # The whole address book in one answer that stops after its 150th card of 300, the
        # connection closed: a network error, though every card read so far was whole, and
        # nothing written.
        libro = "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
        schede = [risposta_dav(f"/ab/{i}.vcf", f'<d:getetag>"{i}"</d:getetag><c:address-data>'
                               f"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:{i}\r\nFN:Nome{i} Cognome\r\n"
                               f"N:Cognome;Nome{i};;;\r\nTEL:06 {i:07}\r\nEND:VCARD\r\n"
                               "</c:address-data>") for i in range(300)]
        tutto = multistatus(*schede, "<d:sync-token>http://t/1</d:sync-token>")
        meta = tutto[:tutto.index(schede[150].encode())]

        def rispondi(metodo, percorso, intestazioni, corpo):
            xml = {"Content-Type": "application/xml; charset=utf-8"}
            if metodo == "PROPFIND" and intestazioni.get("Depth") == "0":
                return 207, xml, multistatus(risposta_dav(percorso, libro))
            return 207, {**xml, "Content-Length": str(len(tutto))}, meta

        server = self.finto(rispondi)
        url = server.url("/ab/")
        stato, out, err = self.esegui(url, self.rubrica)
        self.assertEqual((stato, out), (1, ""))
        self.assertTrue(err.startswith(f"rubrica: '{url}': errore di rete"), err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertNullaScritto()

    BASIC = "Basic " + base64.b64encode(f"{UTENTE}:{PASSWORD}".encode()).decode()

    def con_basic(self):
        """A stand-in address book that asks for Basic only: empty, taking every card."""
        libro = "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"

        def rispondi(metodo, percorso, intestazioni, corpo):
            if intestazioni.get("Authorization") != self.BASIC:
                return 401, {"WWW-Authenticate": 'Basic realm="finto"'}, b"no\n"
            if metodo == "PROPFIND":
                return 207, {}, multistatus(risposta_dav(percorso, libro))
            if metodo == "REPORT":
                return 207, {}, multistatus("<d:sync-token>http://t/1</d:sync-token>")
            return 201, {"ETag": '"1"'}, b""

        return self.finto(rispondi)

    def test_netrc_in_una_cartella_con_lettere_non_ascii(self):
        # The home folder (on Windows the profile folder) named with a letter of the
        # console's code page and with one outside it.
        server = self.con_basic()
        for nome in ("Niccol\u00f2", "\u0141ucja"):
            with self.subTest(nome):
                self.scrivi_rubrica(["Anna;Bianchi;111;"])
                for f in os.listdir(self.cartella):
                    if f.startswith(".rubrica.txt"):
                        os.unlink(os.path.join(self.cartella, f))
                # Wine gives a program the USERPROFILE of the session's registry.
                if WINDOWS:
                    profilo = os.path.join(os.path.dirname(PROFILO_WINE), nome)
                    self.addCleanup(shutil.rmtree, profilo, True)
                    self.addCleanup(profilo_wine, os.path.basename(PROFILO_WINE))
                    profilo_wine(nome)
                    ambiente = {}
                else:
                    profilo = os.path.join(self.cartella, nome)
                    ambiente = {"HOME": profilo}
                os.makedirs(profilo, exist_ok=True)
                with open(os.path.join(profilo, "_netrc" if WINDOWS else ".netrc"), "w") as f:
                    f.write(f"machine 127.0.0.1 login {UTENTE} password {PASSWORD}\n")
                url = f"http://{UTENTE}@127.0.0.1:{server.porta}/ab/"
                stato, out, err = self.esegui(url, self.rubrica, ambiente=ambiente)
                self.assertEqual((stato, err), (0, ""), out)

    def test_password_in_chiaro_solo_al_loopback(self):
        # A server that asks for Basic only. "127.1" reaches this machine's 127.0.0.1, but
        # a URL's host is judged loopback only as written (127.0.0.0/8 in four parts, ::1,
        # localhost): to it, over http, the password is not sent.
        atteso = self.BASIC
        server = self.con_basic()
        with open(self.file_netrc(), "w") as f:
            f.write(f"machine 127.1 login {UTENTE} password {PASSWORD}\n"
                    f"machine 127.0.0.1 login {UTENTE} password {PASSWORD}\n")
        url = f"http://{UTENTE}@127.1:{server.porta}/ab/"
        stato, out, err = self.esegui(url, self.rubrica)
        self.assertEqual((stato, out), (1, ""))
        self.assertEqual(err, f"rubrica: '{url}': il server chiede la password in chiaro su una "
                              "connessione non cifrata: usare https://\n")
        self.assertTrue(server.richieste)
        self.assertEqual([r for r in server.richieste if "Authorization" in r[2]], [])
        self.assertNullaScritto()
        # The same server named as the loopback: Basic is sent, and the sync is done.
        url = f"http://{UTENTE}@127.0.0.1:{server.porta}/ab/"
        stato, out, err = self.esegui(url, self.rubrica)
        self.assertEqual((stato, err), (0, ""), out)
        self.assertIn("sul server 1 aggiunti", out)
        self.assertTrue(any(r[2].get("Authorization") == atteso for r in server.richieste))


def profilo_wine(nome):
    """Makes C:\\users\\NOME the Wine user's profile folder (USERPROFILE) for the programs
    started from now on."""
    subprocess.run(["wine", "reg", "add", r"HKCU\Volatile Environment", "/v", "USERPROFILE",
                    "/t", "REG_SZ", "/d", "C:\\users\\" + nome, "/f"],
                   env=dict(os.environ, LANG="C.UTF-8"), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def prepara_wine():
    """A Wine prefix of the driver's own, made and started now, removed at the end."""
    global PROFILO_WINE
    prefisso_wine()
    subprocess.run(["wine", "wineboot", "-i"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    utenti = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
    PROFILO_WINE = os.path.join(utenti, next(u for u in sorted(os.listdir(utenti)) if u != "Public"))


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
