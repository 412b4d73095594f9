# Install rules and the Debian package (Linux):
#   cmake --build <dir> --target package     -> <dir>/kvd03-configure_<version>_<arch>.deb
# or scripts/package. Installs the program, kvd03-cli, the translations (po/),
# the udev rule, the desktop entry, the icons, the AppStream metadata and the
# manual pages. Package dependencies come from dpkg-shlibdeps.
include(GNUInstallDirs)
set(dist ${PROJECT_SOURCE_DIR}/dist)

install(TARGETS kvd03-configure RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kvd03-cli)
  install(TARGETS kvd03-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# udev reads /usr/lib/udev/rules.d as well as /lib/udev/rules.d.
install(FILES ${PROJECT_SOURCE_DIR}/scripts/70-kvd03-configure.rules DESTINATION lib/udev/rules.d)
install(FILES ${dist}/com.quorvanta.kvd03_configure.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${dist}/com.quorvanta.kvd03_configure.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${dist}/icons/kvd03-configure.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${dist}/icons/${size}x${size}/kvd03-configure.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Manual pages and the changelog, compressed as Debian wants them (gzip -9n:
# no name or time stamp inside, so the package is reproducible).
set(compressed)
set(pages kvd03-configure.1)
if(TARGET kvd03-cli)
  list(APPEND pages kvd03-cli.1)
endif()
foreach(file ${pages} changelog)
  set(out ${CMAKE_BINARY_DIR}/dist/${file}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist
    COMMAND sh -c "gzip -9n -c '${dist}/${file}' > '${out}'"
    DEPENDS ${dist}/${file}
    VERBATIM)
  list(APPEND compressed ${out})
endforeach()
add_custom_target(dist_files ALL DEPENDS ${compressed})
foreach(page ${pages})
  install(FILES ${CMAKE_BINARY_DIR}/dist/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/dist/changelog.gz ${dist}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvd03-configure)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for Quorvanta USB devices")
# The summary above is the synopsis line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Brings the firmware of the Quorvanta family of USB devices (GSM, GPS and
short-range radio modules) up to date without losing their settings: it
reads every setting, streams the new image to the device's boot loader and
writes the settings back. With a window (kvd03-configure) or without
(kvd03-cli); the firmware package is built in. The udev rule gives the
logged-in user access to the devices.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kvd03-configure developers <kvd03-configure@quorvanta.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Help > Show log and the licence addresses open through the desktop; wx's own
# texts (stock buttons, "Usage:") come translated with wx3.2-i18n.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, wx3.2-i18n")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
