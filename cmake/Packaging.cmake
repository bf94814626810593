# `cmake --install` puts the worker and the job driver side by side in the
# binary folder (the driver looks for the worker next to itself), their
# manual pages in share/man/man1, the documentation in share/doc and the
# parent library in the library folder; CPack makes Debian packages of the
# same files (see below). The Windows build has no manual pages; CPack makes
# a ZIP of its programs there.
include(GNUInstallDirs)
install(TARGETS OvraConvExe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ovraconv-job)
  install(TARGETS ovraconv-job RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ovraconv)
install(FILES tools/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ovraconv RENAME ovraconv-job.md)
install(FILES docs/reliability.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ovraconv)

# Manual pages, written by hand, carry the project's version and are
# compressed as Debian keeps them (gzip -9, no name or time stamp).
find_program(OVRA_GZIP gzip REQUIRED)
set(OVRA_MAN_PAGES ovraconv-job.1 OvraConvExe.1)
set(OVRA_MAN_OUTPUTS)
foreach(page ${OVRA_MAN_PAGES})
  configure_file(${PROJECT_SOURCE_DIR}/tools/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${OVRA_GZIP} -9 -n -f -k ${CMAKE_BINARY_DIR}/man/${page}
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND OVRA_MAN_OUTPUTS ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(ovra_man_pages ALL DEPENDS ${OVRA_MAN_OUTPUTS})
if(NOT WIN32)
  install(FILES ${OVRA_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The packages' changelog (packaging/changelog, in Debian's format) names
# who made each release; the newest is the packages' contact and
# maintainer, unless a build says otherwise.
set(ovra_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${ovra_changelog} ovra_changelog_signatures REGEX "^ -- .+ <.+>  ")
list(GET ovra_changelog_signatures 0 ovra_newest_signature)
string(REGEX REPLACE "^ -- (.+ <.+>)  .*$" "\\1" ovra_changelog_maintainer "${ovra_newest_signature}")
set(OVRA_PACKAGE_MAINTAINER "" CACHE STRING
  "The packages' maintainer, as 'name <address>'; empty: who made the newest entry of packaging/changelog")
set(ovra_package_maintainer "${OVRA_PACKAGE_MAINTAINER}")
if(NOT ovra_package_maintainer)
  set(ovra_package_maintainer "${ovra_changelog_maintainer}")
endif()

set(CPACK_PACKAGE_NAME ovraconv)
set(CPACK_PACKAGE_VENDOR "OvraConv developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Band-conversion worker of an inkjet print-job application, and its job driver")
set(CPACK_PACKAGE_CONTACT "${ovra_package_maintainer}")

if(WIN32)
  # ovraconv-<version>-win32.zip or -win64.zip, by the programs' width, all
  # in a folder of that name: bin/ with OvraConvExe.exe, ovraconv-job.exe and
  # the parent library's DLL, and the documentation. The programs are linked
  # statically (see cmake/mingw-w64.cmake) and need no DLL but the system's.
  # The runtime component only: the headers and libraries for building
  # parents are not in it.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ovra_windows_width win64)
  else()
    set(ovra_windows_width win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime)
  set(CPACK_ARCHIVE_RUNTIME_FILE_NAME "ovraconv-${PROJECT_VERSION}-${ovra_windows_width}")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

# ---- Debian packages, made by `cpack` from the components' files:
#   ovraconv             the worker and the job driver (component runtime)
#   libovraconv-parent2  the shared parent library, its package named for
#                        the SONAME as Debian names library packages (library)
#   ovraconv-dev         what building a parent takes (dev; rules in parent/)
#   ovraconv-printer     the printer application and its systemd unit, when
#                        the build has them (printer)
# Each holds its copyright file and changelog in its own documentation
# folder, its binaries stripped, their debug symbols (by build id) in a
# -dbgsym package; this needs a build with debug information (the default
# preset's RelWithDebInfo). The library dependencies (Xerces-C, libpng,
# libtiff, Highway, the C++ runtime) are read off the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ovraconv)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Maintainer scripts 0755, the other control files 0644, whatever the
# source tree's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What CPack does otherwise than Debian, mended in the packages it made.
list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianPackageFixes.cmake)
# Each package's summary is the first line of its own description.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

# The changelog, in Debian's format, is one for all the packages.
configure_file(${ovra_changelog} ${CMAKE_BINARY_DIR}/packaging/changelog COPYONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${OVRA_GZIP} -9 -n -f -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the packages' changelog")
add_custom_target(ovra_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)

# ovra_package_docs(component package): the copyright file and the
# changelog in share/doc/<package>. They belong to the packages only:
# `cmake --install` leaves them out unless it is asked for the component.
function(ovra_package_docs component package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

# Which components the install rules above fill, before this file adds the
# packages' own files to them.
get_cmake_property(ovra_install_components COMPONENTS)
set(CPACK_COMPONENTS_ALL runtime library dev)

# ---- ovraconv
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ovraconv)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION text)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION [=[band-conversion worker for an inkjet head, and its job driver
OvraConv turns the scan lines of a page into the line records that drive a
1328-nozzle inkjet print head, pass after pass. A print-job application
starts one worker, OvraConvExe, for each job and talks to it through a
named block of shared memory and its lock.

This package holds the worker and ovraconv-job, the job driver: it plays
the print-job application's part for one job, printing a page (PGM, PPM,
PAM, PNG, TIFF, or a raster on a pipe) or the bundled test chart through a
real worker, and writes the head records, a preview of the print, a
picture of the passes and the coverage figures.]=])
ovra_package_docs(runtime ovraconv)

# ---- libovraconv-parent<SONAME version>
get_target_property(ovra_parent_name ovraconv_parent OUTPUT_NAME)
get_target_property(ovra_parent_soversion ovraconv_parent SOVERSION)
set(ovra_library_package lib${ovra_parent_name}${ovra_parent_soversion})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${ovra_library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The library starts the worker of this same build for every job.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "ovraconv (= ${PROJECT_VERSION})")
# The shlibs file: a program built against this library runs with any later
# build of it, since a change that breaks such a program raises the SONAME,
# and with it the package's name. A package of this build whose programs
# load the library depends on it the same way. dpkg-shlibdeps, which CPack
# runs on each package's binaries, finds the library (through a link to
# the one built) in a package tree of the build folder, library-root/, and
# reads its package from the shlibs file there: the same file as the
# package's.
set(ovra_library_root ${CMAKE_BINARY_DIR}/packaging/library-root)
file(CONFIGURE OUTPUT ${ovra_library_root}/DEBIAN/shlibs CONTENT
  "lib${ovra_parent_name} ${ovra_parent_soversion} ${ovra_library_package} (>= ${PROJECT_VERSION})\n")
get_target_property(ovra_parent_build_dir ovraconv_parent LIBRARY_OUTPUT_DIRECTORY)
if(NOT ovra_parent_build_dir)
  get_target_property(ovra_parent_build_dir ovraconv_parent BINARY_DIR)
endif()
set(ovra_parent_soname lib${ovra_parent_name}.so.${ovra_parent_soversion})
file(MAKE_DIRECTORY ${ovra_library_root}/lib)
file(CREATE_LINK ${ovra_parent_build_dir}/${ovra_parent_soname} ${ovra_library_root}/lib/${ovra_parent_soname}
  SYMBOLIC)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ovra_library_root}/lib)
# ldconfig runs through dpkg's trigger, once for every library installed
# together; the ldconfig calls that CPack writes into the package's
# postinst and postrm are taken out again once it is made (with the other
# mends of DebianPackageFixes.cmake).
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${ovra_library_root}/DEBIAN/shlibs ${PROJECT_SOURCE_DIR}/packaging/library/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION [=[parent library of the OvraConv band-conversion worker
OvraConv turns the scan lines of a page into the line records that drive a
1328-nozzle inkjet print head. A parent, the program with a page to print,
starts one OvraConvExe worker for each job and drives it through a named
block of shared memory and its lock.

This package holds the shared library that does the parent's side of that
dialogue, in C++ and in C: the job area, the worker process, the requests
and replies, the band plan and the job folder.]=])
ovra_package_docs(library ${ovra_library_package})

# ---- ovraconv-dev
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ovraconv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ovra_library_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION [=[development files of the OvraConv parent library
OvraConv turns the scan lines of a page into the line records that drive a
1328-nozzle inkjet print head. A parent, the program with a page to print,
starts one OvraConvExe worker for each job and drives it through the parent
library.

This package holds what building a parent takes: the C++ and C headers,
the static library, the CMake package (find_package(OvraConv)), the
pkg-config file (ovraconv-parent), the parent's guide and two minimal
parents as examples.]=])
ovra_package_docs(dev ovraconv-dev)

# ---- ovraconv-printer, when the build has the printer application
if(printer IN_LIST ovra_install_components)
  list(APPEND CPACK_COMPONENTS_ALL printer)
  set(CPACK_DEBIAN_PRINTER_PACKAGE_NAME ovraconv-printer)
  set(CPACK_DEBIAN_PRINTER_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PRINTER_PACKAGE_DEPENDS "ovraconv (= ${PROJECT_VERSION})")
  # PDF documents are rendered by the gs program.
  set(CPACK_DEBIAN_PRINTER_PACKAGE_RECOMMENDS ghostscript)
  # The systemd unit is installed but not enabled (see the postinst).
  set(CPACK_DEBIAN_PRINTER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/printer/postinst
    ${PROJECT_SOURCE_DIR}/packaging/printer/prerm
    ${PROJECT_SOURCE_DIR}/packaging/printer/postrm)
  set(CPACK_DEBIAN_PRINTER_DESCRIPTION [=[IPP Everywhere printer application for the OvraConv inkjet head
ovraconv-printer presents a printer with the 1328-nozzle inkjet head of
OvraConv over IPP Everywhere, so that CUPS (driverless), other computers
and phones print to it with no driver. It prints PWG raster, JPEG, PNG and
PDF documents (PDF through Ghostscript), each page through an OvraConvExe
worker, and sends the head records to the printer's device: a folder, or a
raw socket. Its web interface shows each job's preview and coverage.

The systemd unit ovraconv-printer.service is installed but not enabled:
"systemctl enable --now ovraconv-printer" starts the server. It listens on
localhost only unless told otherwise.]=])
  ovra_package_docs(printer ovraconv-printer)
endif()

include(CPack)
