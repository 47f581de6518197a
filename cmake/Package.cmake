# Installation and the two Debian packages (cpack -G DEB, see scripts/package):
#   tavrik32      the desktop program, its menu entry, icon, help pages and the MIME type of
#                 configuration files, so a double click opens them;
#   tavrik32-cli  the command-line tool and the controller simulator with their manual pages.
# Shared files go to share/tavrik32, where the programs look after their own folder.
set(T32_SHARE share/tavrik32)
install(TARGETS tavrik32-cli RUNTIME DESTINATION bin COMPONENT cli)
if(TARGET tavrik32-rtu-sim)
  install(TARGETS tavrik32-rtu-sim RUNTIME DESTINATION bin COMPONENT cli)
endif()
install(FILES packaging/tavrik32-cli.1 packaging/tavrik32-rtu-sim.1 DESTINATION share/man/man1 COMPONENT cli)
# The library folders the programs read (device types, MIB modules): empty until filled.
foreach(dir MODBUS IEC_103 IEC61850 MIBs)
  install(DIRECTORY DESTINATION ${T32_SHARE}/${dir} COMPONENT cli)
endforeach()
if(TARGET tavrik32)
  install(TARGETS tavrik32 RUNTIME DESTINATION bin COMPONENT desktop)
  install(DIRECTORY docs/help/ DESTINATION ${T32_SHARE}/help COMPONENT desktop)
  install(FILES packaging/tavrik32.desktop DESTINATION share/applications COMPONENT desktop)
  install(FILES packaging/tavrik32.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT desktop)
  install(FILES packaging/tavrik32-mime.xml DESTINATION share/mime/packages RENAME tavrik32.xml COMPONENT desktop)
endif()

set(CPACK_PACKAGE_NAME tavrik32)
set(CPACK_PACKAGE_VENDOR "Tavrik32")
set(CPACK_PACKAGE_CONTACT "Tavrik32 developers <tavrik32@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET tavrik32)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME tavrik32-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_CLI_DESCRIPTION "Tavrik32 configurator: command-line tool and controller simulator\n"
    " tavrik32-cli creates, inspects, converts and transfers the configuration files of the\n"
    " Tavrik32 remote terminal unit; tavrik32-rtu-sim stands in for a controller.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME tavrik32)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "tavrik32-cli (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "xdg-utils, shared-mime-info, desktop-file-utils")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "Tavrik32 configurator (desktop program)\n"
    " Builds the configuration of a Tavrik32 remote terminal unit as a tree of boards, ports and\n"
    " signal tables, saves it as .cfg files and writes it to the controller. Russian interface.")
include(CPack)
