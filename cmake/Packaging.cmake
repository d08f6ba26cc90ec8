# The installed documentation and the Debian package.
#
# Installed tree (prefix /usr in the package):
#   bin/plovex-cli
#   share/plovex-cli/scripts/setup-plovex-cli.sh      found by `doctor fix-path` (../share/plovex-cli/scripts)
#   share/man/man1/plovex-cli.1.gz, plovex-cli-<group>.1.gz
#   share/bash-completion/completions/plovex-cli
#   share/zsh/vendor-completions/_plovex-cli
#   share/fish/vendor_completions.d/plovex-cli.fish
#   lib/systemd/user/plovex-cli-daemon.service        the daemon as a systemd user service
#   share/doc/plovex-cli/{copyright,changelog.Debian.gz}
#   share/lintian/overrides/plovex-cli
# `cpack -G DEB` in the build directory writes plovex-cli_<version>-<release>_<arch>.deb.

set(PLOVEX_DEB_MAINTAINER "Plovex CLI team <cli@plovex.example>")
set(PLOVEX_DEB_RELEASE 1)
# Debian versions start with a digit; a development build is packaged as 0~dev.
if(PLOVEX_VERSION MATCHES "^[0-9]")
  set(PLOVEX_DEB_UPSTREAM "${PLOVEX_VERSION}")
else()
  set(PLOVEX_DEB_UPSTREAM "0~dev")
endif()
set(PLOVEX_DEB_VERSION "${PLOVEX_DEB_UPSTREAM}-${PLOVEX_DEB_RELEASE}")

# Manual pages and completion files, written by a program that builds the
# same command tree as plovex-cli; regenerated whenever that code changes.
add_executable(plovex-gen-docs packaging/gen_docs.cpp)
target_compile_options(plovex-gen-docs PRIVATE ${PLOVEX_WARNINGS})
target_link_libraries(plovex-gen-docs PRIVATE plovex)
set(PLOVEX_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
configure_file(packaging/changelog.in ${PLOVEX_DOCS_DIR}/changelog.Debian @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(
  OUTPUT ${PLOVEX_DOCS_DIR}/stamp
  COMMAND plovex-gen-docs ${PLOVEX_DOCS_DIR}
  # Highest compression, no name or time stamp in the header (reproducible).
  COMMAND sh -c "${GZIP_PROGRAM} -9nf '${PLOVEX_DOCS_DIR}'/man1/*.1"
  COMMAND ${GZIP_PROGRAM} -9nkf ${PLOVEX_DOCS_DIR}/changelog.Debian
  COMMAND ${CMAKE_COMMAND} -E touch ${PLOVEX_DOCS_DIR}/stamp
  DEPENDS plovex-gen-docs ${PLOVEX_DOCS_DIR}/changelog.Debian
  COMMENT "Generating manual pages and completion files"
  VERBATIM)
add_custom_target(plovex-docs ALL DEPENDS ${PLOVEX_DOCS_DIR}/stamp)

install(DIRECTORY ${PLOVEX_DOCS_DIR}/man1/ DESTINATION share/man/man1 FILES_MATCHING PATTERN "*.1.gz")
install(FILES ${PLOVEX_DOCS_DIR}/completions/plovex-cli DESTINATION share/bash-completion/completions)
install(FILES ${PLOVEX_DOCS_DIR}/completions/_plovex-cli DESTINATION share/zsh/vendor-completions)
install(FILES ${PLOVEX_DOCS_DIR}/completions/plovex-cli.fish DESTINATION share/fish/vendor_completions.d)
install(FILES packaging/copyright ${PLOVEX_DOCS_DIR}/changelog.Debian.gz DESTINATION share/doc/plovex-cli)
install(FILES packaging/plovex-cli-daemon.service DESTINATION lib/systemd/user)
install(FILES packaging/plovex-cli.lintian-overrides DESTINATION share/lintian/overrides RENAME plovex-cli)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plovex-cli)
set(CPACK_PACKAGE_VERSION "${PLOVEX_DEB_UPSTREAM}")
set(CPACK_PACKAGE_CONTACT "${PLOVEX_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line tool of the Plovex open platform")
set(CPACK_PACKAGE_DESCRIPTION
  "One executable through which developers, shell scripts and AI agents reach the
Plovex open platform's server API (staff, departments, roles, store accounts,
tags, proxy devices) and the browser bridge of the Plovex desktop client.
Results come out as JSON envelopes, tables, CSV or jq results; failures as
JSON error envelopes with an exit status that classifies them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PLOVEX_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLOVEX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Linked libraries: computed by dpkg-shlibdeps. The libraries opened with
# dlopen on first use (src/internal/dynlib) are needed at run time too
# and are named here by their Debian packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libcurl4 (>= 7.88), libmosquitto1 (>= 2.0.11), libarchive13 (>= 3.6.2), libjq1 (>= 1.6), libsecret-1-0 (>= 0.20.5)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring, bash-completion")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
