# What an administrator installs, made by `cpack` in a build folder (scripts/package.sh does the
# whole build): on Windows a ZIP per architecture, on Linux a .deb that installs into
# /opt/exchange-agent. The files themselves are chosen by the install rules of the front ends.
set(CPACK_PACKAGE_NAME exchange-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Exchange Agent")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Keeps a 1C:Enterprise distributed information base supplied with exchange packages")
# Lean: every self-update downloads the whole executable.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(EA_PACKAGE_ARCH win64)
  else()
    set(EA_PACKAGE_ARCH win32)
  endif()
  set(CPACK_PACKAGE_FILE_NAME ExchangeAgent-${PROJECT_VERSION}-${EA_PACKAGE_ARCH})
  # One folder inside the archive, named like it, to unpack as the program folder.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  # Installed with DESTDIR, so the install rules can tell the staging area from a real folder.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Exchange Agent maintainers <exchange-agent@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # groupadd for the postinst.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS passwd)
  # ConnectTo dials through NetworkManager's nmcli; without it the log says so once.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS network-manager)
  # The postinst is give-folder.sh applied to the packaged folder, so that a package and a
  # `cmake --install` set the folder up alike. Both maintainer scripts act on the installation
  # dpkg names in DPKG_ROOT (empty for this system's own).
  file(READ ${PROJECT_SOURCE_DIR}/packaging/linux/give-folder.sh EA_GIVE_FOLDER)
  string(REGEX REPLACE "^#![^\n]*\n" "" EA_GIVE_FOLDER "${EA_GIVE_FOLDER}")
  set(EA_POSTINST ${CMAKE_BINARY_DIR}/packaging/postinst)
  file(WRITE ${EA_POSTINST}
       "#!/bin/sh\n# postinst of exchange-agent, made from packaging/linux/give-folder.sh.\n"
       "[ \"\$1\" = configure ] || exit 0\n"
       "set -- \"\${DPKG_ROOT:-}\"'${CMAKE_INSTALL_PREFIX}' '${EA_RUN_GROUP}'\n${EA_GIVE_FOLDER}")
  file(READ ${PROJECT_SOURCE_DIR}/packaging/linux/postrm EA_POSTRM)
  set(EA_POSTRM_FILE ${CMAKE_BINARY_DIR}/packaging/postrm)
  file(WRITE ${EA_POSTRM_FILE} "#!/bin/sh\nfolder='${CMAKE_INSTALL_PREFIX}'\n${EA_POSTRM}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${EA_POSTINST} ${EA_POSTRM_FILE})
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)

# The package of this build, made and looked into (seconds).
if(EA_BUILD_TESTS)
  if(WIN32 AND TARGET ExchangeAgent)
    find_program(EA_PACKAGE_OBJDUMP NAMES ${CMAKE_OBJDUMP} REQUIRED)
    add_test(NAME package_windows_zip
             COMMAND sh ${PROJECT_SOURCE_DIR}/tests/packaging/check_zip.sh ${CMAKE_BINARY_DIR}
                     ${EA_PACKAGE_OBJDUMP} ${EA_WINDOWS_CODEPAGE}
                     ${CMAKE_BINARY_DIR}/tests/package-zip)
  elseif(NOT WIN32 AND TARGET exchange-agent)
    add_test(NAME package_linux_deb
             COMMAND sh ${PROJECT_SOURCE_DIR}/tests/packaging/check_deb.sh ${CMAKE_BINARY_DIR}
                     ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/tests/package-deb)
  endif()
endif()
