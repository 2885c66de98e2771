# Installation and the Debian package.
#
#   cmake --install build --prefix <prefix>     bin/ and share/orvane-crawler/ below the prefix
#   cmake --build build --target package        build/orvane-crawler_<version>_<arch>.deb
#
# The programs find their data files in share/orvane-crawler beside their bin/ folder, under the
# same relative paths as in the source tree, so an installed program needs nothing of the sources.
include(GNUInstallDirs)

set(ORVANE_DATA_DESTINATION "${CMAKE_INSTALL_DATADIR}/orvane-crawler")
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
    message(FATAL_ERROR "the programs look for their data in ../share/orvane-crawler: keep bin/ and share/")
endif()

install(TARGETS orvane-audit RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/src/core/crawl/page_auditor.js"
        DESTINATION "${ORVANE_DATA_DESTINATION}/src/core/crawl")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/tools/orvane_audit/demo_site/"
        DESTINATION "${ORVANE_DATA_DESTINATION}/tools/orvane_audit/demo_site")

if(ORVANE_BUILD_GUI)
    install(TARGETS orvane-crawler RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
    install(FILES "${PROJECT_SOURCE_DIR}/src/ui/styles.qss" DESTINATION "${ORVANE_DATA_DESTINATION}/src/ui")
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/resources/" DESTINATION "${ORVANE_DATA_DESTINATION}/src/resources")
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/orvane-crawler.desktop"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
    install(FILES "${PROJECT_SOURCE_DIR}/src/resources/icons/app_logo.svg"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" RENAME orvane-crawler.svg)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-crawler)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "Orvane Crawler developers <crawler@orvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Audits the marketing technology of websites")
set(CPACK_PACKAGE_DESCRIPTION "Drives Chromium over the DevTools Protocol, records each page's tracking \
requests, attributes them to vendors and to the way they were loaded, and scores five governance pillars.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# The shared libraries the binaries link (Qt 6 with its platform plug-ins, the web engine, OpenSSL,
# ...) come from dpkg-shlibdeps. Chromium is started as a program and the SVG icons need Qt's SVG
# plug-ins, loaded at run time: those are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium, libqt6svg6")
# The window's labels and buttons use emoji; without a colour emoji font they show as empty boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
set(CPACK_STRIP_FILES ON)
include(CPack)
