#!/usr/bin/env bash
# The packages as a user gets them: lints the manual pages, checks `cmake --install` into a
# DESTDIR, builds the .deb, installs it with dpkg, runs the installed /usr/bin/rubrica
# through piped stories checked byte for byte, finds the pages with `man`, checks the README's
# menu screen against the program, runs lintian on the .deb (no error and no warning
# allowed), removes the package, and builds the Windows ZIP with the mingw preset, the manual
# in it as HTML. Build folders: build-pkg and build-pkg-win.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive

./prepara.sh pacchetto

errori=0
ok() { echo "ok   - $*"; }
no() { echo "FAIL - $*"; errori=$((errori + 1)); }
# controlla DESCRIZIONE COMANDO...: runs the command, ok or FAIL by its status.
controlla() {
  local descrizione=$1
  shift
  if "$@"; then ok "$descrizione"; else no "$descrizione"; fi
}
# uguale DESCRIZIONE ATTESO OTTENUTO: compares two files byte for byte, shows the difference.
uguale() {
  if cmp -s "$2" "$3"; then
    ok "$1"
  else
    no "$1"
    diff <(od -c "$2") <(od -c "$3") | head -20 || true
  fi
}

versione=$(sed -n 's/^project(rubrica VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$versione" ] || { echo "no version in project()"; exit 1; }
echo "version from project(): $versione"

lavoro=$(mktemp -d)
trap 'rm -rf "$lavoro"; if dpkg -s rubrica >/dev/null 2>&1; then dpkg -r rubrica >/dev/null; fi' EXIT

# --- The manual pages: Italian, and English kept in step -----------------------------
for pagina in docs/rubrica.1 docs/rubrica.en.1; do
  mandoc -T lint "$pagina" >"$lavoro/mandoc" 2>&1 || true
  controlla "mandoc -T lint $pagina reports nothing" test ! -s "$lavoro/mandoc"
  cat "$lavoro/mandoc"
  groff -man -ww -z "$pagina" 2>"$lavoro/groff" || true
  controlla "groff -man -ww $pagina reports nothing" test ! -s "$lavoro/groff"
  cat "$lavoro/groff"
  MANWIDTH=80 man -l "$pagina" >"$lavoro/man-l" 2>"$lavoro/man-l.err" || true
  controlla "man -l $pagina renders without errors" \
    bash -c "test ! -s '$lavoro/man-l.err' && grep -q '^SYNOPSIS\|^SINTASSI' '$lavoro/man-l'"
  controlla "$pagina carries version $versione" grep -q "\"rubrica $versione\"" "$pagina"
done
# The same outline in both: as many sections and subsections, the same menu keys in order.
schema() {
  printf 'SH %s SS %s keys' "$(grep -c '^\.SH' "$1")" "$(grep -c '^\.SS' "$1")"
  grep -A1 '^\.TP' "$1" | sed -n 's/^\.B \([a-z]\)$/ \1/p' | tr -d '\n'
}
echo "outline of rubrica.1:    $(schema docs/rubrica.1)"
controlla "rubrica.en.1 has the outline of rubrica.1" \
  test "$(schema docs/rubrica.1)" = "$(schema docs/rubrica.en.1)"
controlla "CHANGELOG.md has an entry for $versione" grep -q "^## \[$versione\]" CHANGELOG.md
controlla "README.md names version $versione" grep -q "$versione" README.md

# --- cmake --install into a DESTDIR, then the .deb ----------------------------------------
# Configured as if GoogleTest were missing: the program and its packages must not need it.
cmake --preset default -B build-pkg -DCMAKE_BUILD_TYPE=Release -DRUBRICA_TESTS=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$lavoro/configura"
controlla "without GoogleTest the configure step says the tests are off" \
  grep -q "Tests off" "$lavoro/configura"
cmake --build build-pkg -j2 >/dev/null
DESTDIR="$lavoro/dest" cmake --install build-pkg --prefix /opt/rubrica >/dev/null
for file in bin/rubrica share/man/man1/rubrica.1.gz share/man/en/man1/rubrica.1.gz \
            share/doc/rubrica/README.md share/doc/rubrica/LICENSE share/doc/rubrica/CHANGELOG.md \
            share/doc/rubrica/copyright share/doc/rubrica/changelog.gz; do
  controlla "cmake --install with DESTDIR puts $file" test -f "$lavoro/dest/opt/rubrica/$file"
done

(cd build-pkg && rm -f ./*.deb && cpack -G DEB >/dev/null)
deb=$(ls build-pkg/rubrica_"$versione"_*.deb)
echo "package: $deb"
campo() { dpkg-deb -f "$deb" "$1"; }
controlla "Package is rubrica" test "$(campo Package)" = rubrica
controlla "Version is $versione" test "$(campo Version)" = "$versione"
controlla "Section is utils" test "$(campo Section)" = utils
controlla "Depends, computed by shlibdeps, names libc6 and libstdc++6" \
  bash -c "dpkg-deb -f '$deb' Depends | grep -q 'libc6 (>=' && dpkg-deb -f '$deb' Depends | grep -q 'libstdc++6'"
# libcurl and expat are loaded by the sync at run time, where shlibdeps cannot see them:
# named by hand.
controlla "Depends names libcurl4 and libexpat1, which the sync loads" \
  bash -c "dpkg-deb -f '$deb' Depends | grep -qE '(^|, )libcurl4 \(>= ' && dpkg-deb -f '$deb' Depends | grep -qE '(^|, )libexpat1 \(>= '"
controlla "Description is in English and Italian" \
  bash -c "dpkg-deb -f '$deb' Description | grep -q 'console address book' && dpkg-deb -f '$deb' Description | grep -q 'Rubrica telefonica per la console'"
echo "Depends: $(campo Depends)"

# lintian: no error and no warning (the informational tags it prints are listed, not failed).
lintian --info --pedantic "$deb" >"$lavoro/lintian" 2>&1 || true
cat "$lavoro/lintian"
controlla "lintian reports no error or warning" bash -c "! grep -qE '^[EW]: ' '$lavoro/lintian'"
controlla "the copyright file is in the machine-readable format and holds the licence" \
  bash -c "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./usr/share/doc/rubrica/copyright | grep -q '^License: Expat'"

# A Debian image may exclude manual pages from dpkg; this one must be there to be found.
dpkg -i --path-include='/usr/share/man/man1/rubrica.1*' "$deb" >/dev/null
controlla "dpkg -i installed /usr/bin/rubrica" test -x /usr/bin/rubrica

# --- The installed program, through piped stories --------------------------------------
titolo=$'\n\t\t\tGestione contatti\n'
menu() {
  printf '%s\n\tcontatti presenti nell'\''elenco : %s\n\n\t\tMenu'\''\n\n' "$titolo" "$1"
  printf '\n\tn - apri / crea File\n\ta - aggiungi contatto\n\tc - cerca contatto'
  printf '\n\tm - modifica contatto\n\td - elimina contatto\n\tv - visualizza elenco'
  printf '\n\ts - salva dati su file\n\tx - esporta XML\n\tw - esporta CSV\n\te - esci\n'
  printf '\n\tscelta : '
}
rossi=$'\n\tCognome : Rossi\n\tNome : Mario\n\tTelefono : 06 555\n\tE-Mail : mario@example.it'

storia=$lavoro/storia
mkdir -p "$storia/finti"
# A stand-in for the desktop opener: records the file it was asked to open.
printf '#!/bin/sh\nprintf "%%s" "$1" > "%s/aperto"\n' "$storia" >"$storia/finti/xdg-open"
chmod +x "$storia/finti/xdg-open"

# 1. Create a book, add a contact (a value with ";" refused first), list, export CSV,
#    save, leave.
{
  menu 0
  printf '%s%s\n\n\t\tNome del file da aprire o da creare : ' "$titolo" "$titolo"
  printf "\n\n\tCreare il file 'rubrica.txt' file (s / n) ?\n\n\tFile creato rubrica.txt\n"
  menu 0
  printf '%s\n\n\tNuovo contatto :\n\n\n\tNome : \t\t\aValore non corretto...Ripeti!!\n' "$titolo"
  printf '\tCognome : \tTelefono : \tE-Mail : '
  menu 1
  printf '%s\n\n\tcontatto n.0\n%s\n\n\ttotale contatti : 1' "$titolo" "$rossi"
  menu 1
  printf "\n\n\tCreato il file 'rubrica.csv' !!"
  menu 1
  printf "\n\n\tSalvati 1 contatti nel file 'rubrica.txt' !!"
  menu 1
} >"$lavoro/atteso1"
stato=0
(cd "$storia" && printf 'nrubrica.txt\ns.aMa;rio\nMario\nRossi\n06 555\nmario@example.it\nv.w.s.e' |
  PATH="$storia/finti:$PATH" /usr/bin/rubrica >"$lavoro/uscita1" 2>"$lavoro/errori1") || stato=$?
uguale "story 1: the screens, byte for byte" "$lavoro/atteso1" "$lavoro/uscita1"
controlla "story 1: nothing on standard error" test ! -s "$lavoro/errori1"
controlla "story 1: exit status 0 on 'e' (got $stato)" test "$stato" -eq 0
printf 'Mario;Rossi;06 555;mario@example.it\n' >"$lavoro/libro1"
uguale "story 1: rubrica.txt holds the contact" "$lavoro/libro1" "$storia/rubrica.txt"
uguale "story 1: rubrica.csv holds the same line" "$lavoro/libro1" "$storia/rubrica.csv"
for _ in $(seq 50); do [ -s "$storia/aperto" ] && break; sleep 0.1; done
controlla "story 1: the export was handed to xdg-open as rubrica.csv" \
  test "$(cat "$storia/aperto" 2>/dev/null)" = rubrica.csv

# 2. Open it, add a contact, and let the input end: exit status 1 and an emergency copy.
#    Twice: the second copy goes to .save.1 and the first is kept; the second opening says
#    that the first copy is newer than the book and offers it, declined with 'n'.
# atteso2 NOTICE: the screens of story 2, NOTICE printed after the loading.
atteso2() {
  menu 0
  printf '%s%s\n\n\t\tNome del file da aprire o da creare : ' "$titolo" "$titolo"
  printf '%s\n\n\tCaricati 1 contatti dal file rubrica.txt !%s' "$rossi" "$1"
  menu 1
  printf '%s\n\n\tNuovo contatto :\n\n\n\tNome : \tCognome : \tTelefono : \tE-Mail : ' "$titolo"
  menu 2
}
printf 'Luca;Bianchi;02 111;luca@example.it\nMario;Rossi;06 555;mario@example.it\n' \
  >"$lavoro/libro2"
for copia in rubrica.txt.save rubrica.txt.save.1; do
  avviso=
  risposta=
  [ "$copia" = rubrica.txt.save ] || {
    avviso=$'\n\n\t\aAttenzione: la copia di emergenza \'rubrica.txt.save\' e\' piu\' recente di questo file.'
    avviso+=$'\n\tCaricare i contatti della copia al posto di quelli del file (s / n)?'
    risposta=n
  }
  atteso2 "$avviso" >"$lavoro/atteso2"
  printf "\n\tLe modifiche non salvate sono state scritte nel file '%s'\n" "$copia" \
    >"$lavoro/atteso-errori"
  stato=0
  (cd "$storia" && printf 'nrubrica.txt\n%s.aLuca\nBianchi\n02 111\nluca@example.it\n' "$risposta" |
    /usr/bin/rubrica >"$lavoro/uscita2" 2>"$lavoro/errori2") || stato=$?
  uguale "story 2 ($copia): the screens, byte for byte" "$lavoro/atteso2" "$lavoro/uscita2"
  uguale "story 2 ($copia): standard error names the copy" "$lavoro/atteso-errori" "$lavoro/errori2"
  controlla "story 2 ($copia): exit status 1 when input ends (got $stato)" test "$stato" -eq 1
  uguale "story 2 ($copia): the copy holds both contacts, in order" "$lavoro/libro2" "$storia/$copia"
done
uguale "story 2: the first copy was not overwritten" "$lavoro/libro2" "$storia/rubrica.txt.save"
uguale "story 2: the book itself is unchanged" "$lavoro/libro1" "$storia/rubrica.txt"

# 3. The README's scripted session, run as written.
esempio=$(grep -m1 "^ *printf 'nrubrica.txt" README.md | sed 's/^ *//')
mkdir "$lavoro/esempio"
controlla "README's example runs: $esempio" bash -c "cd '$lavoro/esempio' && $esempio"
uguale "README's example leaves the contact in rubrica.txt" "$lavoro/libro1" \
  "$lavoro/esempio/rubrica.txt"

# --- The README's menu screen is the program's ---------------------------------------------
printf 'e' | /usr/bin/rubrica >"$lavoro/schermata"
python3 - "$lavoro/schermata" <<'EOF' >"$lavoro/readme-schermata"
import sys
righe = open("README.md", encoding="utf-8").read().split("\n")
inizio = next(i for i, r in enumerate(righe) if "printf 'e' | rubrica" in r)
apertura = next(i for i in range(inizio, len(righe)) if righe[i].startswith("```"))
chiusura = next(i for i in range(apertura + 1, len(righe)) if righe[i].startswith("```"))
sys.stdout.write("\n".join(righe[apertura + 1:chiusura]))
EOF
uguale "README.md shows the menu screen as the program prints it" \
  "$lavoro/schermata" "$lavoro/readme-schermata"

# --- man finds the installed page ------------------------------------------------------
pagina=$(man -w rubrica 2>/dev/null || true)
controlla "man -w rubrica finds /usr/share/man/man1/rubrica.1 (got '$pagina')" \
  test "${pagina%.gz}" = /usr/share/man/man1/rubrica.1
MANWIDTH=80 man rubrica >"$lavoro/man" 2>/dev/null || true
controlla "man rubrica shows the Italian page" grep -q 'rubrica - rubrica telefonica' "$lavoro/man"
pagina=$(man -L en -w rubrica 2>/dev/null || true)
controlla "man -L en finds the English page (got '$pagina')" \
  test "${pagina%.gz}" = /usr/share/man/en/man1/rubrica.1

dpkg -r rubrica >/dev/null
controlla "dpkg -r removed /usr/bin/rubrica" test ! -e /usr/bin/rubrica
controlla "dpkg -r removed the manual pages" \
  test ! -e /usr/share/man/man1/rubrica.1.gz -a ! -e /usr/share/man/en/man1/rubrica.1.gz

# --- The Windows ZIP -----------------------------------------------------------------
cmake --preset mingw -B build-pkg-win >/dev/null
cmake --build build-pkg-win -j2 >/dev/null
(cd build-pkg-win && rm -f ./*.zip && cpack -G ZIP >/dev/null)
zip=build-pkg-win/rubrica-$versione-win64.zip
controlla "ZIP $zip was made" test -f "$zip"
python3 -m zipfile -l "$zip" >"$lavoro/zip" 2>&1 || true
cat "$lavoro/zip"
for file in bin/rubrica.exe README.md LICENSE.txt rubrica.html rubrica.en.html; do
  controlla "the ZIP holds $file" grep -q "rubrica-$versione-win64/$file " "$lavoro/zip"
done
python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' \
  "$zip" "rubrica-$versione-win64/rubrica.html" >"$lavoro/rubrica.html"
controlla "the ZIP's manual is the page as HTML, with its version and options" \
  bash -c "grep -q 'rubrica $versione' '$lavoro/rubrica.html' && grep -q 'OPZIONI' '$lavoro/rubrica.html'"
x86_64-w64-mingw32-objdump -p build-pkg-win/rubrica.exe | sed -n 's/.*DLL Name: //p' \
  >"$lavoro/dll"
echo "rubrica.exe imports: $(tr '\n' ' ' <"$lavoro/dll")"
controlla "rubrica.exe needs no MinGW runtime DLL (static)" \
  bash -c "! grep -qiE 'libstdc|libgcc|libwinpthread' '$lavoro/dll'"

if ((errori)); then
  echo "60-pacchetto: $errori check(s) failed"
  exit 1
fi
echo "60-pacchetto: all checks passed"
