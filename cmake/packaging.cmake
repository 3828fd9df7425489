# The Debian packages, one per install component (docs/packaging.md):
#   kovra-mirvak   the hub, kovctl, the keyed SQLite library, the stand-in protector, the
#                  systemd unit and the sysctl drop-in;
#   kovra-cfkovra  the configuration package, its host cfkovra and the stand-in libraries;
#   kovra-tools    the switch simulator kovsim and the terminal program kovpdv.
# Build them with `cmake --build <dir> --target package` or
# `cpack --config <dir>/CPackConfig.cmake -B <out>`.

set(KOVRA_PKG_MAINTAINER "Kovra <suporte@kovra.example>")
set(KOVRA_PKG_RELEASE 1)
set(KOVRA_PKG_VERSION "${PROJECT_VERSION}-${KOVRA_PKG_RELEASE}")
set(KOVRA_PKG_APLIC usr/lib/kovra/aplic.win)  # the libraries linked into <root>/aplic.win
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(kovra_pkg_lib_perms OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(kovra_pkg_exe_perms OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

# Every path below is relative to the package's root ("/").
# kovra-mirvak
install(TARGETS kovmirvak RUNTIME DESTINATION usr/sbin COMPONENT mirvak)
install(TARGETS kovctl RUNTIME DESTINATION usr/bin COMPONENT mirvak)
install(TARGETS nvpidyn LIBRARY DESTINATION ${KOVRA_PKG_APLIC} COMPONENT mirvak
  PERMISSIONS ${kovra_pkg_lib_perms})
install(TARGETS nvpiaux RUNTIME DESTINATION ${KOVRA_PKG_APLIC} COMPONENT mirvak)
# The keyed SQLite library takes the name the programs load it by.
install(FILES $<TARGET_FILE:kovsqlite3> DESTINATION ${KOVRA_PKG_APLIC} RENAME libsqlite3.so
  COMPONENT mirvak)
# The linking functions both packages' maintainer scripts source.
install(FILES packaging/kovra-mirvak/pacote-links.sh DESTINATION usr/lib/kovra COMPONENT mirvak)
install(FILES packaging/kovmirvak.service DESTINATION lib/systemd/system COMPONENT mirvak)
install(FILES packaging/60-kovra-mirvak.conf DESTINATION usr/lib/sysctl.d COMPONENT mirvak)
# Every document: the operations and packaging notes refer to the others, and an installed
# document never points at one that is not installed.
file(GLOB kovra_pkg_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${kovra_pkg_docs} DESTINATION usr/share/doc/kovra-mirvak COMPONENT mirvak)

# kovra-cfkovra
install(TARGETS ferlun biblconf ComunicCnfv2 LIBRARY DESTINATION ${KOVRA_PKG_APLIC}
  COMPONENT cfkovra PERMISSIONS ${kovra_pkg_lib_perms})
install(TARGETS cfkovra RUNTIME DESTINATION usr/lib/kovra/bin COMPONENT cfkovra)
install(PROGRAMS packaging/cfkovra DESTINATION usr/bin COMPONENT cfkovra)

# kovra-tools
install(TARGETS kovsim_program kovpdv RUNTIME DESTINATION usr/bin COMPONENT tools)

# The manual pages, made by help2man from each program's own --help text (the one source of
# both), compressed without name or time stamp. help2man dates a page by SOURCE_DATE_EPOCH.
find_program(KOVRA_HELP2MAN help2man)
find_program(KOVRA_GZIP gzip REQUIRED)
if(KOVRA_HELP2MAN)
  set(man ${CMAKE_BINARY_DIR}/man)
  set(kovra_man_pages)
  # target | page name | section | component | what it is
  foreach(entry
      "kovmirvak|kovmirvak|8|mirvak|Kovra payment-transaction hub"
      "kovctl|kovctl|1|mirvak|operator tool of a Kovra installation"
      "cfkovra|cfkovra|1|cfkovra|Kovra configuration host"
      "kovsim_program|kovsim|1|tools|Kovra central switch simulator"
      "kovpdv|kovpdv|1|tools|Kovra terminal program")
    string(REPLACE "|" ";" f "${entry}")
    list(GET f 0 target)
    list(GET f 1 page)
    list(GET f 2 section)
    list(GET f 3 component)
    list(GET f 4 what)
    add_custom_command(OUTPUT ${man}/${page}.${section}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man}
      COMMAND ${KOVRA_HELP2MAN} --no-info --no-discard-stderr --section=${section}
              --name=${what} --version-string=${PROJECT_VERSION}
              --output=${man}/${page}.${section} $<TARGET_FILE:${target}>
      COMMAND ${KOVRA_GZIP} -9nf ${man}/${page}.${section}
      DEPENDS ${target} VERBATIM)
    list(APPEND kovra_man_pages ${man}/${page}.${section}.gz)
    install(FILES ${man}/${page}.${section}.gz DESTINATION usr/share/man/man${section}
      COMPONENT ${component})
  endforeach()
  add_custom_target(kovra_man_pages ALL DEPENDS ${kovra_man_pages})
else()
  message(STATUS "help2man not found: the packages carry no manual pages")
endif()

# install(FILES) is not stripped by the install step: the renamed library is stripped here
# when the install strips (CPACK_STRIP_FILES).
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KOVRA_PKG_APLIC}/libsqlite3.so\"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"stripping libsqlite3.so failed: \${rc}\")
    endif()
  endif()" COMPONENT mirvak)

# Each package's copyright and changelog (gzip -9n: no name, no time stamp).
find_program(KOVRA_GZIP gzip REQUIRED)
foreach(pkg mirvak cfkovra tools)
  set(KOVRA_PKG kovra-${pkg})
  set(doc ${CMAKE_BINARY_DIR}/packaging/${KOVRA_PKG})
  configure_file(packaging/changelog.in ${doc}/changelog.Debian @ONLY)
  file(REMOVE ${doc}/changelog.Debian.gz)
  execute_process(COMMAND ${KOVRA_GZIP} -9n changelog.Debian WORKING_DIRECTORY ${doc}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of ${doc}/changelog.Debian failed: ${rc}")
  endif()
  install(FILES packaging/copyright ${doc}/changelog.Debian.gz
    DESTINATION usr/share/doc/${KOVRA_PKG} COMPONENT ${pkg})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/changelog.in)

# The maintainer scripts.
function(kovra_pkg_scripts component)
  set(scripts)
  foreach(s ${ARGN})
    list(APPEND scripts ${PROJECT_SOURCE_DIR}/packaging/kovra-${component}/${s})
  endforeach()
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA "${scripts}" PARENT_SCOPE)
endfunction()
kovra_pkg_scripts(mirvak postinst prerm postrm)
kovra_pkg_scripts(cfkovra postinst postrm)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kovra)
set(CPACK_PACKAGE_VENDOR Kovra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL mirvak cfkovra tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KOVRA_PKG_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KOVRA_PKG_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kovra.example/kovra-mirvak)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_MIRVAK_PACKAGE_NAME kovra-mirvak)
# The scripts create the service user with adduser, apply the sysctl drop-in with procps's
# sysctl and handle the unit with deb-systemd-helper and deb-systemd-invoke.
set(CPACK_DEBIAN_MIRVAK_PACKAGE_DEPENDS "adduser, procps, init-system-helpers (>= 1.54)")
set(CPACK_DEBIAN_MIRVAK_DESCRIPTION "Kovra payment-transaction hub (kovmirvak)
The hub takes the store terminals' payment requests from local queues, runs
them through the central switch and the acquirers, and keeps the transaction
log, its mirror and the audit under the installation root /var/lib/kovra.
.
This package holds the hub, the operator tool kovctl, the keyed SQLite
library, the stand-in data protector, the systemd unit kovmirvak.service and
the sysctl setting the hub's queues need; its scripts create the service
user kovra and the installation root.")

set(CPACK_DEBIAN_CFKOVRA_PACKAGE_NAME kovra-cfkovra)
set(CPACK_DEBIAN_CFKOVRA_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_CFKOVRA_PACKAGE_DEPENDS "kovra-mirvak (= ${KOVRA_PKG_VERSION})")
set(CPACK_DEBIAN_CFKOVRA_DESCRIPTION "Kovra configuration package and its host (cfkovra)
The configuration package libferlun.so (Qt 6) edits a Kovra installation's
establishment data, company files and configuration databases; cfkovra is
the host program that loads it from the installation root.
.
The package also holds stand-ins for the platform's configuration and
communication libraries.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kovra-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "kovra-mirvak (= ${KOVRA_PKG_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Kovra switch simulator and terminal program
Tools for tests and demonstrations at a store: kovsim answers the hub as the
central switch and the acquirers would, from a scenario file; kovpdv sends
terminal requests to the hub, one at a time or as a load of many terminals.")

include(CPack)
