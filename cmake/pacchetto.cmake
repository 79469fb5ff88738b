# What `cmake --install` puts beside the program, and the packages `cpack` makes of it:
# a Debian package on Linux (cpack -G DEB) and a ZIP for Windows from the MinGW build.
# The version of both is the one in project().

include(GNUInstallDirs)

set(CPACK_PACKAGE_CONTACT "the rubrica authors <rubrica@example.org>")

if(WIN32)
  # The ZIP: bin/rubrica.exe with the guide and the licence at the top, where a Windows
  # user looks first.
  install(FILES README.md CHANGELOG.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  # The manual pages as HTML, for a system without man, made by mandoc where the
  # cross-build runs.
  find_program(RUBRICA_MANDOC mandoc)
  if(RUBRICA_MANDOC)
    set(pagine_html)
    foreach(nome rubrica rubrica.en)
      set(pagina_html ${CMAKE_CURRENT_BINARY_DIR}/${nome}.html)
      add_custom_command(OUTPUT ${pagina_html}
                         COMMAND ${RUBRICA_MANDOC} -T html ${CMAKE_CURRENT_SOURCE_DIR}/docs/${nome}.1
                                 > ${pagina_html}
                         DEPENDS docs/${nome}.1 VERBATIM)
      list(APPEND pagine_html ${pagina_html})
    endforeach()
    add_custom_target(manuale_html ALL DEPENDS ${pagine_html})
    install(FILES ${pagine_html} DESTINATION .)
  else()
    message(STATUS "mandoc not found: the ZIP will not carry the manual as HTML")
  endif()
else()
  # Manual pages compressed, as Debian wants them: gzip -n leaves out the time and name, so
  # the same page always gives the same bytes.
  find_program(RUBRICA_GZIP gzip REQUIRED)
  set(pagine)
  foreach(sorgente rubrica.1 rubrica.en.1)
    set(compressa ${CMAKE_CURRENT_BINARY_DIR}/man/${sorgente}.gz)
    add_custom_command(OUTPUT ${compressa}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
                       COMMAND ${RUBRICA_GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/docs/${sorgente}
                               > ${compressa}
                       DEPENDS docs/${sorgente} VERBATIM)
    list(APPEND pagine ${compressa})
  endforeach()
  add_custom_target(manuale ALL DEPENDS ${pagine})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/rubrica.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The English page where man looks for users of an English locale; everyone else gets
  # the Italian one, in the program's language.
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/rubrica.en.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/en/man1 RENAME rubrica.1.gz)
  install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # What Debian looks for in the documentation folder: the licence in the machine-readable
  # copyright format, and the changelog, compressed.
  file(READ LICENSE licenza)
  string(REGEX REPLACE "^MIT License\n\n" "" licenza "${licenza}")
  string(REGEX MATCH "Copyright \\(c\\) [^\n]*" titolare "${licenza}")
  string(REGEX REPLACE "^Copyright \\(c\\) " "" titolare "${titolare}")
  string(REGEX REPLACE "\n\n" "\n.\n" licenza "${licenza}")
  string(REGEX REPLACE "\n" "\n " licenza "${licenza}")
  string(REGEX REPLACE "\n $" "" licenza "${licenza}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: rubrica

Files: *
Copyright: ${titolare}
License: Expat
 ${licenza}
")
  # The Debian changelog of this native package: one entry for this version, on the date of
  # its section in CHANGELOG.md (today while that section has none), which holds the
  # changes themselves.
  file(READ CHANGELOG.md cambiamenti)
  string(REGEX MATCH "## \\[${PROJECT_VERSION}\\] - ([0-9]+-[0-9]+-[0-9]+)" voce "${cambiamenti}")
  set(giorno "${CMAKE_MATCH_1}")
  if(NOT giorno)
    string(TIMESTAMP giorno "%Y-%m-%d" UTC)
  endif()
  execute_process(COMMAND date -R -u -d "${giorno}" OUTPUT_VARIABLE data_voce
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
"rubrica (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}: see /usr/share/doc/rubrica/CHANGELOG.md.

 -- ${CPACK_PACKAGE_CONTACT}  ${data_voce}
")
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
                     COMMAND ${RUBRICA_GZIP} -9 -n -c ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
                             > ${changelog}
                     DEPENDS CHANGELOG.md VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${changelog})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME rubrica)
set(CPACK_PACKAGE_VENDOR "the rubrica authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console address book with an Italian interface")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

# Debian: the synopsis is the summary above; this is the long description, English then
# Italian. cpack indents it and turns the empty line into " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"rubrica keeps names, surnames, telephone numbers and e-mail addresses in a
plain text file, one contact per line, and manages them from a menu of
single keys: add, search, modify, delete, list, save, and export to CSV or
XML. Its command line imports vCard files from phones and mail programs,
exports vCard, CSV and XML, searches the book, and answers the address
queries of mail clients such as mutt. The interface is in Italian; the
manual page is rubrica(1).

Rubrica telefonica per la console di testo: nomi, cognomi, numeri di
telefono e indirizzi e-mail in un file di testo, un contatto per riga,
gestiti da un menu a tasto singolo: aggiungi, cerca, modifica, elimina,
visualizza, salva ed esporta in CSV o XML. Dalla riga di comando importa
schede vCard, esporta in vCard, CSV e XML, cerca contatti e risponde alle
ricerche di indirizzi dei client di posta come mutt. Manuale: rubrica(1).")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sync loads libcurl.so.4 and libexpat.so.1 when it runs (dlopen), so shlibdeps does not
# see them; libcurl's version is the first with CURLOPT_PROTOCOLS_STR. shlibdeps's list is
# added to this one.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libexpat1 (>= 2.0.1)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The exports are opened with xdg-open when it is there; the program works without it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS xdg-utils)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)
