# The Debian package: `cpack -G DEB` in the build folder (or `bash scripts/dev.sh package`).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "Velmora <packages@velmora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "block web sites by editing the hosts file")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora lists every line of the system's hosts file in one window, adds a
blocking line such as 127.0.0.1 www.example.com, deletes selected lines and
finds lines by keyword with wildcards. Every change rewrites the whole file
safely, keeping its encoding.")
# The prefix the program was built for: the helper's path in it and in the polkit action agree.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://download.velmora.example/)
# The Qt libraries come from the binary's own links; the rest is what it calls or shows.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-wqy-microhei | fonts-noto-cjk, pkexec, xdg-utils, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
