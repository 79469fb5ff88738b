#!/usr/bin/env bash
# Installs with apt-get the Debian or Ubuntu packages that rubrica needs and this machine
# lacks, and nothing when it has them all; the one list of packages, used by the README's
# Quick start and by the CI.
#
#   ./prepara.sh               what the build needs
#   ./prepara.sh test          what the build and the tests need (tools and servers)
#   ./prepara.sh SET...        the sets of the CI's steps: windows, sanitizer, fuzz, guasti,
#                              analisi, bench, pacchetto
#
# Run as root, or as a user who may use sudo (it asks for the password only when something
# is missing). Exit status 0 when everything is there, 1 when it cannot install, 2 for an
# unknown set.
set -euo pipefail

# The sets: a package needed by more than one set is listed in each. The tests' set has
# what lets no test skip here (strace, tmux, xmllint; the CardDAV servers the sync stories
# start: Radicale, Xandikos, Cyrus's httpd with its sasldb tool, sabre/dav under PHP's own
# server, DAViCal under Apache with PostgreSQL; vdirsyncer, a second device on the same
# address book; htpasswd and openssl for their passwords and certificates; mutt, whose
# <pipe-message> a story drives and which sources an exported alias file; python-ldap and
# abook, which read or make the other programs' address files); the sanitizer build
# wants clang++, which only the package clang provides.
declare -A insiemi=(
  [build]="cmake g++ make libcurl4-openssl-dev libexpat1-dev"
  [test]="cmake g++ make libcurl4-openssl-dev libexpat1-dev libgtest-dev python3 python3-vobject
          util-linux strace tmux libxml2-utils unicode-data radicale xandikos apache2-utils
          openssl python3-ldap mutt abook cyrus-imapd cyrus-caldav sasl2-bin php-cli php-sqlite3
          php-sabre-dav davical postgresql apache2 libapache2-mod-php8.2 php8.2-pgsql vdirsyncer"
  [windows]="cmake make python3 python3-vobject libxml2-utils g++-mingw-w64-x86-64-posix wine
             wine64 xvfb radicale xandikos apache2-utils python3-ldap mutt abook cyrus-imapd
             cyrus-caldav sasl2-bin"
  [sanitizer]="cmake clang clang-14 libclang-rt-14-dev libcurl4-openssl-dev libexpat1-dev
               libgtest-dev python3 python3-vobject util-linux tmux strace libxml2-utils
               radicale xandikos apache2-utils openssl python3-ldap mutt abook cyrus-imapd
               cyrus-caldav sasl2-bin php-cli php-sqlite3 php-sabre-dav davical postgresql apache2
               libapache2-mod-php8.2 php8.2-pgsql vdirsyncer"
  [fuzz]="cmake clang-14 libclang-rt-14-dev libxml2-dev"
  [guasti]="cmake g++ make libcurl4-openssl-dev libexpat1-dev python3 strace"
  [analisi]="cmake clang-14 clang-tidy cppcheck libcurl4-openssl-dev libexpat1-dev libgtest-dev
             python3"
  [bench]="cmake g++ make libcurl4-openssl-dev libexpat1-dev libbenchmark-dev python3 time
           gnuplot-nox file radicale xandikos vdirsyncer apache2-utils"
  [pacchetto]="cmake g++ make libcurl4-openssl-dev libexpat1-dev dpkg-dev file man-db mandoc
               groff-base python3 lintian g++-mingw-w64-x86-64-posix"
)

(($#)) || set -- build
voluti=()
for insieme in "$@"; do
  if [ -z "${insiemi[$insieme]+x}" ]; then
    echo "prepara.sh: unknown set '$insieme' (sets: build test windows sanitizer fuzz guasti analisi bench pacchetto)" >&2
    exit 2
  fi
  read -r -d '' -a pacchetti <<<"${insiemi[$insieme]}" || true
  voluti+=("${pacchetti[@]}")
done

# Only what dpkg does not list as installed: a removed package whose configuration files
# remain counts as missing.
mancanti=()
for pacchetto in "${voluti[@]}"; do
  case " ${mancanti[*]} " in *" $pacchetto "*) continue ;; esac
  stato=$(dpkg-query -W -f='${Status}' "$pacchetto" 2>/dev/null || true)
  [ "$stato" = "install ok installed" ] || mancanti+=("$pacchetto")
done
((${#mancanti[@]})) || exit 0

if ! command -v apt-get >/dev/null; then
  echo "prepara.sh: no apt-get here; install these by hand: ${mancanti[*]}" >&2
  exit 1
fi
if ((EUID == 0)); then
  come=(env)
elif command -v sudo >/dev/null; then
  come=(sudo env)
else
  echo "prepara.sh: installing needs root and there is no sudo; as root run:" >&2
  echo "  apt-get install ${mancanti[*]}" >&2
  exit 1
fi
echo "prepara.sh: installing ${mancanti[*]}"
# Debian's cyrus-imapd, apache2 and postgresql start system services (Cyrus and Apache
# listen on all addresses), while the tests start their own, on 127.0.0.1 or a socket in a
# temporary folder only. Under systemd each such service being installed now is masked
# before the install, so that it never starts; elsewhere it is stopped and disabled right
# after it (a machine whose policy-rc.d forbids starting services, as containers have, never
# starts it either). A service the machine had before is left alone.
servizi=()
for servizio in cyrus-imapd apache2 postgresql; do
  case " ${mancanti[*]} " in *" $servizio "*) servizi+=("$servizio") ;; esac
done
if ((${#servizi[@]})) && command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
  for servizio in "${servizi[@]}"; do
    "${come[@]}" systemctl mask "$servizio.service" >/dev/null
  done
fi
"${come[@]}" DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${come[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${mancanti[@]}" >/dev/null
for servizio in "${servizi[@]}"; do
  if [ -x "/etc/init.d/$servizio" ] &&
    [ "$(dpkg-query -W -f='${Status}' "$servizio" 2>/dev/null || true)" = "install ok installed" ]; then
    "${come[@]}" "/etc/init.d/$servizio" stop >/dev/null 2>&1 || true
    "${come[@]}" update-rc.d "$servizio" disable >/dev/null 2>&1 || true
  fi
done
