# Included right after the project() of a build that the package test makes
# of the project (CMAKE_PROJECT_INCLUDE), in a tree whose build has no
# printer application: files in the printer component where the printer
# application puts its own, so that the printer package's rules are made
# and checked all the same. They are no program.
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/ovraconv-printer DESTINATION bin COMPONENT printer)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ovraconv-printer.service DESTINATION lib/systemd/system
  COMPONENT printer)
