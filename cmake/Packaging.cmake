# `cmake --install` puts the worker and the job driver side by side in the
# binary folder (the driver looks for the worker next to itself), their
# manual pages in share/man/man1 and the documentation in share/doc; CPack
# makes a Debian package of the same files, its binaries stripped, and a
# -dbgsym package that holds their debug symbols. The Windows build has no
# manual pages; CPack makes a ZIP of its programs there.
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

set(CPACK_PACKAGE_NAME ovraconv)
set(CPACK_PACKAGE_VENDOR "OvraConv developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Band-conversion worker of an inkjet print-job application, and its job driver")
set(CPACK_PACKAGE_CONTACT "OvraConv developers <ovraconv@localhost>")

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

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The library dependencies (Xerces-C, libpng, libtiff, Highway) are read off the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped binaries in the package, their debug symbols (by build id) in
# ovraconv-dbgsym; this needs a build with debug information (the default
# preset's RelWithDebInfo).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

# ---- Two packages: the runtime (worker, driver, shared parent library,
# docs) and -dev (the parent library's headers, static library, CMake
# package, pkg-config file, guide and examples; rules in parent/).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ovraconv)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ovraconv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "ovraconv (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "OvraConv parent library: headers, static library, CMake and pkg-config files")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# ---- end of the two packages

include(CPack)
