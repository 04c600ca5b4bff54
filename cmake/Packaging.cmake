# Debian packages, one per install component (scripts/package builds them):
#
#   libdidi-sdk1             the SDK library
#   libdidi-sdk-dev          headers, the .so link and the CMake package config
#   didi-plugin-veranto-cg3  the plug-in bundle
#   didi-tools               didi-host and cg3-emulator
#
# Dependencies on Debian's libraries come from dpkg-shlibdeps, so whatever the binaries link
# (libcurl, Boost.JSON, fmt, Qt) is named with the versions they need. Dependencies between
# these packages are exact versions: they are built together from one tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME didi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veranto")
set(CPACK_PACKAGE_CONTACT "Veranto CG 3 developers <cg3-dev@veranto.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for the SDK's package, so that packages built against it depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The SDK is not installed on the build machine: dpkg-shlibdeps finds it in the build tree
# and leaves it to the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_COMPONENTS_ALL Runtime Development Plugin Tools)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libdidi-sdk${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Each description's first line is the package's summary.
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Didi host SDK library
The shared library that Didi hosts and their plug-ins both link: the host contract, the
plug-in loader, the main-thread executor, queues and timers, HTTP and WebSocket clients.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdidi-sdk-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
# The installed headers include Boost.JSON; the CMake config finds it.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libboost-json1.81-dev")
# DidiSDK::didi_qt (for Qt hosts) needs Qt 6's development files; hosts without Qt do not.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "qt6-base-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Didi host SDK, development files
The host contract headers (include/didi) and the CMake package config: find_package(DidiSDK)
gives the imported target DidiSDK::didi_sdk, and for a Qt host DidiSDK::didi_qt, whose
QtMainThreadExecutor makes Qt's GUI thread the SDK's main thread.")

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME didi-plugin-veranto-cg3)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION video)
set(CPACK_COMPONENT_PLUGIN_DEPENDS Runtime)
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION "Veranto CG 3 plug-in for Didi hosts
The plug-in bundle VerantoCG3.plugin: drives a CG server (API v1.1) from host attributes over
REST and WebSockets, with its settings page.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME didi-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
# didi-host is only useful with the plug-in it hosts; --demo runs it against cg3-emulator.
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime Plugin)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Reference Didi host and CG server emulator
didi-host loads the Veranto CG 3 plug-in as a Didi host would (console, JSON lines, --demo);
cg3-emulator answers as a CG server does.")

include(CPack)
