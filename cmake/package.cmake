# What `cmake --install` puts where, and the Debian package made of it:
# `cmake --build build --target package` writes recall_VERSION_ARCH.deb.
#
# Included from the top CMakeLists.txt after the program's target.

include(GNUInstallDirs)
set(RECALL_PACKAGE_MAINTAINER "the recall authors <recall@users.invalid>" CACHE STRING
  "Maintainer of the Debian package, as NAME <ADDRESS>")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Files made at build time: the manual page and the release notes gzipped as
# Debian wants them (no name or time stamp inside, so the bytes depend on the
# text alone), and the licence in Debian's machine-readable copyright form.
set(RECALL_DOC_BUILD ${CMAKE_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${RECALL_DOC_BUILD}/recall.1.gz
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/man/recall.1
          -DOUT=${RECALL_DOC_BUILD}/recall.1.gz -P ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
  DEPENDS man/recall.1 cmake/gzip.cmake
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_command(
  OUTPUT ${RECALL_DOC_BUILD}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DNEWS=${CMAKE_SOURCE_DIR}/NEWS.md
          -DVERSION=${PROJECT_VERSION} -DMAINTAINER=${RECALL_PACKAGE_MAINTAINER}
          -DOUT=${RECALL_DOC_BUILD}/changelog.gz -P ${CMAKE_SOURCE_DIR}/cmake/changelog.cmake
  DEPENDS NEWS.md cmake/changelog.cmake
  COMMENT "Writing the release notes as a Debian changelog"
  VERBATIM)
add_custom_target(docs ALL DEPENDS ${RECALL_DOC_BUILD}/recall.1.gz ${RECALL_DOC_BUILD}/changelog.gz)

# The licence as Debian's copyright file: the MIT text, which Debian calls
# Expat, from the permission notice on.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE recall_license)
string(FIND "${recall_license}" "Permission is hereby granted" recall_at)
string(SUBSTRING "${recall_license}" ${recall_at} -1 recall_license)
string(STRIP "${recall_license}" recall_license)
string(REGEX REPLACE "\n\n" "\n.\n" recall_license "${recall_license}")
string(REPLACE "\n" "\n " recall_license "${recall_license}")
file(CONFIGURE OUTPUT ${RECALL_DOC_BUILD}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: recall

Files: *
Copyright: 2026 the recall authors
License: Expat
 ${recall_license}
" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

# Where bash looks for a command's completion: bash-completion says where in
# its pkg-config file. Under its own prefix that place is taken relative to
# ours, so that an install under ~/.local lands in ~/.local/share/... (where
# bash-completion looks too) and needs no root.
set(RECALL_BASH_COMPLETION_DIR "" CACHE PATH
  "Where the bash completion goes (default: bash-completion's own place, else share/bash-completion/completions)")
set(recall_bash_dir ${RECALL_BASH_COMPLETION_DIR})
if(NOT recall_bash_dir)
  set(recall_bash_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  pkg_get_variable(recall_bc_dir bash-completion completionsdir)
  pkg_get_variable(recall_bc_prefix bash-completion prefix)
  if(recall_bc_dir AND recall_bc_prefix AND recall_bc_dir MATCHES "^${recall_bc_prefix}/(.+)$")
    set(recall_bash_dir ${CMAKE_MATCH_1})
  elseif(recall_bc_dir)
    set(recall_bash_dir ${recall_bc_dir})
  endif()
endif()

install(TARGETS recall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${RECALL_DOC_BUILD}/recall.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES schema/store.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/recall)
install(FILES completion/recall.bash DESTINATION ${recall_bash_dir} RENAME recall)
install(FILES completion/_recall DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${RECALL_DOC_BUILD}/copyright ${RECALL_DOC_BUILD}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/deck.yaml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The package. Its dependencies are what the program is linked against, found
# by dpkg-shlibdeps (dpkg-dev) from the shared libraries the binary names, so
# a library added to the link line needs nothing here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME recall)
set(CPACK_PACKAGE_VENDOR "the recall authors")
set(CPACK_PACKAGE_CONTACT ${RECALL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "review flash cards at spaced intervals")
# The long description, as apt show gives it. No line may start with a
# dot: a line of " ." is Debian's blank line, and any other is refused.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"recall asks you the questions of your flash cards that are due, one at a
time, with clues on request, records whether you passed, and schedules the
next review by a cadence of waiting times, such as a day, three days, a week.

The whole deck lives in one YAML file that you write and edit by hand:
questions with their clues and tags, every answer given, and each user's
history. recall writes it back in a stable form and keeps the previous file
as a backup. It can also check a deck for slips, show what is due with a
forecast, and merge two versions of a deck (as a git merge driver).

Shell completion for bash and zsh, and a JSON Schema of the deck for
editors, are included.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RECALL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# chafa draws the picture questions in the terminal; without it a run says
# that a question is a picture.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS chafa)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

if(BUILD_TESTING)
  # Completion in bash on partial command lines; zsh -n on the zsh file.
  add_test(NAME completion COMMAND bash ${CMAKE_SOURCE_DIR}/tests/completion_test.bash
    ${CMAKE_SOURCE_DIR}/completion)
endif()
