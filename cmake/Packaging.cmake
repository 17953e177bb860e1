# Installation layout and the Debian package.
include(GNUInstallDirs)

install(TARGETS citations citations-outil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/citations.1 ${PROJECT_SOURCE_DIR}/man/citations-outil.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Completion for bash, under each command's name as bash-completion looks it up;
# for zsh and fish where each looks (written at build time, see CMakeLists.txt).
foreach(commande citations citations-outil)
  install(FILES ${CITATIONS_COMPLETIONS}/citations.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${commande})
endforeach()
# zsh reads a package's functions in /usr/share/zsh/vendor-completions and a
# local installation's in PREFIX/share/zsh/site-functions (/usr/local's is in
# its default fpath). The prefix is known only when installing (--prefix, or
# the package's staging directory, which ends in /usr).
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
    set(citations_zsh vendor-completions)
  else()
    set(citations_zsh site-functions)
  endif()
  file(INSTALL \"${CITATIONS_COMPLETIONS}/_citations-outil\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${citations_zsh}\")
")
install(FILES ${CITATIONS_COMPLETIONS}/citations-outil.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${CITATIONS_COMPLETIONS}/citations-outil.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d RENAME citations.fish)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/citations)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME citations)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# No maintainer address exists yet: the field names the project, no person.
set(CPACK_PACKAGE_CONTACT "The citations authors")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The citations authors")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "recueil personnel de citations en console / personal quotation collection")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "citations tient un recueil de citations (texte, opus, page, mots-clefs) :
saisie au clavier, consultation une par une depuis un menu à une touche,
conservation dans le fichier citations.dat du répertoire courant.

citations keeps a collection of quotations (text, work, page, keywords):
typed at the keyboard, browsed one at a time from a single-key menu, and
stored in the file citations.dat in the current directory.")
include(CPack)
