# Run by cpack before it builds the package: adds to the Depends field what
# dpkg-shlibdeps computes for the ELF files in QORV_SHLIBDEPS_FILES.
# dpkg-shlibdeps insists on a debian/control in its working folder.
set(work "${CPACK_PACKAGE_DIRECTORY}/_shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
set(args)
foreach(f IN LISTS QORV_SHLIBDEPS_FILES)
  list(APPEND args "-e${f}")
endforeach()
execute_process(COMMAND dpkg-shlibdeps -O ${args}
  WORKING_DIRECTORY "${work}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${work}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${err}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
