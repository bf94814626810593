# Compiler settings shared by every target of the project.
add_library(ovra_options INTERFACE)
# The public headers of the parent library live under include/ovraconv/.
target_include_directories(ovra_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_options(ovra_options INTERFACE -Wall -Wextra)
if(OVRA_WERROR)
  target_compile_options(ovra_options INTERFACE -Werror)
  # GCC 12 at -O3 reports -Wrestrict for std::string concatenations that
  # cannot overlap (GCC bug 105651); it stays a warning there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(ovra_options INTERFACE -Wno-error=restrict)
  endif()
endif()
if(OVRA_SANITIZE)
  target_compile_options(ovra_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(ovra_options INTERFACE -fsanitize=address,undefined)
endif()
if(OVRA_BUILD_FUZZERS)
  # Coverage feedback from every library, not only from the fuzz targets.
  target_compile_options(ovra_options INTERFACE -fsanitize=fuzzer-no-link
    -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/coverage-ignore.txt)
endif()
if(OVRA_TSAN)
  target_compile_options(ovra_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ovra_options INTERFACE -fsanitize=thread)
endif()
target_link_libraries(ovra_options INTERFACE Threads::Threads)

# ovra_add_library(name SOURCES... DEPS...)
function(ovra_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ovra_options ${ARG_DEPS})
endfunction()
