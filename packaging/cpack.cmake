# Debian packages made by CPack, one per install component: "app" is the package tovalnex,
# "server" the package tovalnex-server. A component becomes a package as soon as an install()
# rule names it, so a tree without the server makes tovalnex alone. Included last, once every
# install rule is known.

# Every package carries the copyright statement; the server's unit names its protocol document.
if(TARGET tovalnex-server)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${PROJECT_SOURCE_DIR}/docs/protocol.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovalnex-server COMPONENT server)
endif()

get_cmake_property(tovalnex_components COMPONENTS)
# Rules without a component are nobody's package.
list(REMOVE_ITEM tovalnex_components Unspecified)
set(CPACK_COMPONENTS_ALL ${tovalnex_components})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovalnex)
set(CPACK_PACKAGE_VENDOR Kestrav)
set(CPACK_PACKAGE_CONTACT Kestrav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps finds the libraries the binaries link; what they load at run time is listed below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_APP_PACKAGE_NAME tovalnex)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_APP_DESCRIPTION "local-first notes with a Vietnamese interface
Tovalnex keeps notes in a file on this computer and shows them in one window,
a sidebar of notes beside a rich-text editor. Notes can also sync with the
Tovalnex cloud, and an assistant panel relays prompts to an AI service with
the user's own key.")
# The web engine's helper process and a font are loaded at run time, out of dpkg-shlibdeps' sight.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "libqt6webenginecore6-bin (>= 6.4), fonts-dejavu-core | fonts-noto-core")
# Wayland sessions, colour emoji, a Secret Service for the stored keys, the browser for links.
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "qt6-wayland, fonts-noto-color-emoji, gnome-keyring, xdg-utils")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tovalnex-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "sync server for Tovalnex notes
The server the Tovalnex app syncs its notes with, on an embedded database or
PostgreSQL.")

include(CPack)
