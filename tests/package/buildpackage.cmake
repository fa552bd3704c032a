# Builds the Debian package of the build tree BUILD into the folder OUT,
# for the tests that inspect and install it. Where dpkg is missing it says
# so, and CTest counts the test as skipped.
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT DPKG_DEB OR NOT DPKG_SHLIBDEPS)
  message("dpkg-deb or dpkg-shlibdeps is missing: not a Debian system, no package to build")
  return()
endif()
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
# Under the strictest umask: the package's modes must not depend on it.
execute_process(COMMAND sh -c "umask 077 && exec \"$0\" --config \"$1\" -B \"$2\""
          "${CMAKE_CPACK_COMMAND}" "${BUILD}/CPackConfig.cmake" "${OUT}"
  WORKING_DIRECTORY "${BUILD}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(REMOVE_RECURSE "${OUT}/_CPack_Packages")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB debs "${OUT}/*.deb")
message("${debs}")
