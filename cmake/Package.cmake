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
window forward or by playing a sound. Outcomes can be appended to a log file
and are kept in a history, shown as a chart with the outages and exported
as CSV.

On the desktop it shows its state in the system tray, sends a notification
when the address goes down and when it comes back, and keeps saved passwords
in the keyring. Every setting is kept per user between runs.")
# The binary is built with debug information; the package carries it stripped.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# dpkg-shlibdeps finds the linked libraries, each with its version bound. Named here is what
# the program loads at run time where dpkg-shlibdeps cannot see it: Qt's xcb platform plugin,
# and the sound library, which may be opened on first use rather than linked.
# The package that holds a file on the build machine, or "" when none does.
function(vantorel_owner_package file out)
  set(package "")
  if(file)
    execute_process(COMMAND dpkg-query -S ${file}
      OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND owner MATCHES "^([^:,]+)(:[^:]+)?: ")
      set(package ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out} ${package} PARENT_SCOPE)
endfunction()
function(vantorel_imported_file target out)
  set(file "")
  if(TARGET ${target})
    get_target_property(file ${target} IMPORTED_LOCATION)
    if(NOT file)
      get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
      if(configs)
        list(GET configs 0 config)
        get_target_property(file ${target} IMPORTED_LOCATION_${config})
      endif()
    endif()
  endif()
  set(${out} ${file} PARENT_SCOPE)
endfunction()
# The plugin's package is the one that holds it on the build machine (libqt6gui6 on Debian 12).
set(xcb_plugin_package libqt6gui6)
vantorel_imported_file(Qt6::QXcbIntegrationPlugin xcb_plugin)
if(xcb_plugin)
  vantorel_owner_package(${xcb_plugin} owner)
  if(owner)
    set(xcb_plugin_package ${owner})
  else()
    message(WARNING "No package holds ${xcb_plugin}; the package names ${xcb_plugin_package}")
  endif()
endif()
# Where that package also holds Qt's GUI library, which the program links, dpkg-shlibdeps
# names it already, with a version bound: named once more it would stand twice in Depends.
vantorel_imported_file(Qt6::Gui gui_library)
vantorel_owner_package("${gui_library}" gui_package)
set(run_time_packages libcanberra0 libqt6sql6-sqlite libsecret-1-0)
if(NOT xcb_plugin_package STREQUAL gui_package)
  list(PREPEND run_time_packages ${xcb_plugin_package})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's SQLite driver is a plugin the history store loads by name. QtKeychain (linked, so found
# by dpkg-shlibdeps) opens the Secret Service library at run time; without it the saved
# passwords stay with the key file.
list(JOIN run_time_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The sounds come from the freedesktop theme; HTTPS needs the system certificate store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sound-theme-freedesktop, ca-certificates")

include(CPack)
