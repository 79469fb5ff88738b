# What `cmake --install` puts beside the program, and the packages `cpack` makes of it:
# a Debian package on Linux (cpack -G DEB) and a ZIP for Windows from the MinGW build.
# The version of both is the one in project().

include(GNUInstallDirs)

if(WIN32)
  # The ZIP: bin/rubrica.exe with the guide and the licence at the top, where a Windows
  # user looks first. The manual page is no use without man.
  install(FILES README.md CHANGELOG.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  install(FILES docs/rubrica.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The English page where man looks for users of an English locale; everyone else gets
  # the Italian one, in the program's language.
  install(FILES docs/rubrica.en.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/en/man1 RENAME rubrica.1)
  install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME rubrica)
set(CPACK_PACKAGE_VENDOR "the rubrica authors")
set(CPACK_PACKAGE_CONTACT "the rubrica authors")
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
XML. The interface is in Italian; the manual page is rubrica(1).

Rubrica telefonica per la console di testo: nomi, cognomi, numeri di
telefono e indirizzi e-mail in un file di testo, un contatto per riga,
gestiti da un menu a tasto singolo: aggiungi, cerca, modifica, elimina,
visualizza, salva ed esporta in CSV o XML. Manuale: rubrica(1).")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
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
