# Run by every install (cmake --install, cpack) with QORV_INSTALL_FOLDER and
# QORV_DESKTOP_ENTRY set: the link bin/qorv and the desktop entry, whose
# Exec names the installed program by its full path.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

file(MAKE_DIRECTORY "${root}/bin")
file(CREATE_LINK "../${QORV_INSTALL_FOLDER}/qorv" "${root}/bin/qorv" SYMBOLIC)
message(STATUS "Installing: ${root}/bin/qorv -> ../${QORV_INSTALL_FOLDER}/qorv")

file(READ "${QORV_DESKTOP_ENTRY}" entry)
set(program "${CMAKE_INSTALL_PREFIX}/bin/qorv")
# A path the entry's Exec would have to quote stays a look-up in PATH.
if(program MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REPLACE "\nExec=qorv " "\nExec=${program} " entry "${entry}")
  string(REPLACE "\nTryExec=qorv\n" "\nTryExec=${program}\n" entry "${entry}")
endif()
file(WRITE "${root}/share/applications/qorv.desktop" "${entry}")
message(STATUS "Installing: ${root}/share/applications/qorv.desktop")
