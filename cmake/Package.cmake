# The Debian package: CPack's DEB generator over the install rules.
# `cmake --build <dir> --target package` writes vantorel_<version>_<arch>.deb.
include(GNUInstallDirs)

# What Debian wants in every package's documentation folder. The package's version has no
# Debian revision (a native package), so the changelog is changelog.gz.
set(VANTOREL_DEB_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/vantorel)
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/debian
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  VERBATIM)
add_custom_target(vantorel_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${changelog_gz}
  DESTINATION ${VANTOREL_DEB_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorvex)
set(CPACK_PACKAGE_CONTACT "Quorvex <vantorel@quorvex.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watch one web address and alert on errors")
set(CPACK_PACKAGE_DESCRIPTION
  "Vantorel fetches one web address with an HTTP or HTTPS GET at a fixed
interval, directly or through a proxy, with Basic credentials, a User-Agent
of your choice, time-outs and retries. One window shows the latest outcome:
status, time, retrieval time, length, body and error.

It counts the successful fetches, pings the host (ICMP echo) after a failure
until the next success, and alerts on success or on error by bringing its
window forward or by playing a sound. Outcomes can be appended to a log file,
and every setting is kept per user between runs.")
# The binary is built with debug information; the package carries it stripped.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# dpkg-shlibdeps finds the linked libraries. Named here is what the program loads at run time
# where dpkg-shlibdeps cannot see it: Qt's xcb platform plugin, and the sound library, which
# may be opened on first use rather than linked. The plugin's package is the one that holds
# it on the build machine (libqt6gui6 on Debian 12).
set(xcb_plugin_package libqt6gui6)
if(TARGET Qt6::QXcbIntegrationPlugin)
  get_target_property(xcb_plugin Qt6::QXcbIntegrationPlugin IMPORTED_LOCATION)
  execute_process(COMMAND dpkg-query -S ${xcb_plugin}
    OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND owner MATCHES "^([^:,]+)(:[^:]+)?: ")
    set(xcb_plugin_package ${CMAKE_MATCH_1})
  else()
    message(WARNING "No package holds ${xcb_plugin}; the package names ${xcb_plugin_package}")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's SQLite driver is a plugin the history store loads by name. QtKeychain (linked, so found
# by dpkg-shlibdeps) opens the Secret Service library at run time; without it the saved
# passwords stay with the key file.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "${xcb_plugin_package}, libcanberra0, libqt6sql6-sqlite, libsecret-1-0")
# The sounds come from the freedesktop theme; HTTPS needs the system certificate store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sound-theme-freedesktop, ca-certificates")

include(CPack)
