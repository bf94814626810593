# Run by CPack once the Debian packages are made (CPACK_POST_BUILD_SCRIPTS):
# what CPack's DEB generator does otherwise than Debian, mended in the
# packages it made. Each package to mend is unpacked by dpkg-deb, changed,
# and made again from the same files and control files.
#
# - The library package. CPack gives a package that holds a shared library
#   below /usr/lib a postinst and a postrm that run ldconfig. The package
#   activates dpkg's ldconfig trigger instead (packaging/library/triggers),
#   which runs ldconfig once for all the libraries of an installation; the
#   two scripts would only run it again, and are taken out. A script that is
#   not CPack's bare ldconfig call stops the build: someone wrote it.
# - The -dbgsym packages. CPack lists their files in md5sums by the paths
#   they had in its staging folder, which dpkg --verify and debsums cannot
#   find; the list is made again with the paths in the package. Their
#   documentation folder is a link to that of the package whose symbols they
#   hold, as Debian's are: the same copyright file and changelog.
find_program(OVRA_DPKG_DEB dpkg-deb REQUIRED)
# Made again with the compression CPack made them with.
if(CPACK_DEBIAN_COMPRESSION_TYPE)
  set(compression ${CPACK_DEBIAN_COMPRESSION_TYPE})
else()
  set(compression gzip)
endif()

# Removes CPack's ldconfig calls from the unpacked package in `tree`;
# `changed` tells whether there were any.
function(ovra_drop_ldconfig_calls tree name changed)
  set(dropped FALSE)
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(NOT EXISTS "${path}")
      continue()
    endif()
    file(READ "${path}" text)
    if(NOT text MATCHES "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n*$")
      message(FATAL_ERROR "${name}: its ${script} is not CPack's ldconfig call:\n${text}")
    endif()
    file(REMOVE "${path}")
    set(dropped TRUE)
  endforeach()
  set(${changed} ${dropped} PARENT_SCOPE)
endfunction()

# Writes the md5sums of the unpacked -dbgsym package in `tree`, its debug
# files readable by all, and links its documentation folder to that of
# `main`.
function(ovra_mend_dbgsym tree main)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    # Debug files are data, read by debuggers, not run.
    file(CHMOD "${tree}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${tree}/${file}" sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${main}" "${tree}/usr/share/doc/${main}-dbgsym" SYMBOLIC)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  set(tree "${package}.tree")
  if(name MATCHES "^${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME}_.*\\.deb$")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND ${OVRA_DPKG_DEB} --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    ovra_drop_ldconfig_calls("${tree}" "${name}" changed)
  elseif(name MATCHES "^(.+)-dbgsym_.*\\.ddeb$")
    set(main "${CMAKE_MATCH_1}")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND ${OVRA_DPKG_DEB} --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    ovra_mend_dbgsym("${tree}" "${main}")
    set(changed TRUE)
  else()
    continue()
  endif()
  if(changed)
    execute_process(COMMAND ${OVRA_DPKG_DEB} --root-owner-group -Z${compression} --build "${tree}" "${package}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
