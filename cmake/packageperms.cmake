# Run by cpack between the install into its staging folder and the package:
# every folder 0755, every file 0644 or, when executable, 0755, whatever
# the umask of the build (a package's files are read by every user).
# chmod -R leaves symbolic links alone.
execute_process(COMMAND chmod -R u+rwX,go=rX "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "chmod of the staged package failed")
endif()
