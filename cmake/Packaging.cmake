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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Veranto CG 3 plug-in for the Didi and its host SDK")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The SDK is not installed on the build machine: dpkg-shlibdeps finds it in the build tree
# and leaves it to the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_COMPONENTS_ALL Runtime Development Plugin Tools)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libdidi-sdk${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Didi host SDK: the library that hosts and plug-ins share (main thread, queues, network)")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdidi-sdk-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
# The installed headers include Boost.JSON; the CMake config finds it.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libboost-json1.81-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Didi host SDK, development files: host contract headers and find_package(DidiSDK)")

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME didi-plugin-veranto-cg3)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION video)
set(CPACK_COMPONENT_PLUGIN_DEPENDS Runtime)
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
    "Veranto CG 3 plug-in bundle for Didi hosts (drives a CG server over REST and WebSockets)")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME didi-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
# didi-host is only useful with the plug-in it hosts; --demo runs it against cg3-emulator.
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime Plugin)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "didi-host, the reference Didi host, and cg3-emulator, a CG server emulator")

include(CPack)
