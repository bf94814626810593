# `cmake --install` puts the worker and the job driver side by side in the
# binary folder (the driver looks for the worker next to itself); CPack makes
# a Debian package of the same files.
include(GNUInstallDirs)
install(TARGETS OvraConvExe ovraconv-job RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ovraconv)
install(FILES tools/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ovraconv RENAME ovraconv-job.md)
install(FILES docs/reliability.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ovraconv)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ovraconv)
set(CPACK_PACKAGE_VENDOR "OvraConv developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Band-conversion worker of an inkjet print-job application, and its job driver")
set(CPACK_PACKAGE_CONTACT "OvraConv developers <ovraconv@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The library dependencies (Xerces-C, libpng, Highway) are read off the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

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
