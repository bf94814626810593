# Included right after the project() of a build that the package test makes
# of the project (CMAKE_PROJECT_INCLUDE), in a tree whose build has no
# printer application: files in the printer component where the printer
# application puts its own, so that the printer package's rules are made
# and checked all the same. The program is a stand-in linked with the shared
# parent library that the tested build made (OVRA_STANDIN_PARENT_LIBRARY),
# which this build does not build.
add_executable(ovraconv-printer-standin ${CMAKE_CURRENT_LIST_DIR}/standin.c)
target_include_directories(ovraconv-printer-standin PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ovraconv-printer-standin PRIVATE ${OVRA_STANDIN_PARENT_LIBRARY})
set_target_properties(ovraconv-printer-standin PROPERTIES OUTPUT_NAME ovraconv-printer)
install(TARGETS ovraconv-printer-standin RUNTIME DESTINATION bin COMPONENT printer)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ovraconv-printer.service DESTINATION lib/systemd/system
  COMPONENT printer)
