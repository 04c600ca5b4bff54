# What `cmake --install` puts under the prefix, by component (the Debian packages follow the
# components, see Packaging.cmake):
#
#   Runtime      lib/libdidi_sdk.so.<version>             the SDK that hosts and plug-ins link
#   Development  include/didi/{host,platform}/*.h         the host contract and what it needs
#                lib/libdidi_sdk.so, lib/cmake/DidiSDK/   find_package(DidiSDK) -> DidiSDK::didi_sdk
#                include/didi/qt/*.h, lib/libdidi_qt.a    DidiSDK::didi_qt, for Qt hosts
#   Plugin       share/didi/plugins/VerantoCG3.plugin/    the whole bundle as built
#   Tools        bin/didi-host, bin/cg3-emulator
#
# Installed files never point into the build tree: executables and the plug-in module find the
# SDK through an RPATH relative to themselves, and the CMake package config computes every
# path from its own location.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DIDI_INSTALL_PLUGINDIR ${CMAKE_INSTALL_DATADIR}/didi/plugins)
set(DIDI_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/DidiSDK)

# $ORIGIN-relative RPATH from an installed folder to the library folder.
function(didi_relative_rpath out fromDir)
  file(RELATIVE_PATH rel /prefix/${fromDir} /prefix/${CMAKE_INSTALL_LIBDIR})
  set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
endfunction()

# ---- the SDK ------------------------------------------------------------------------------------
set_target_properties(didi_sdk PROPERTIES VERSION ${PROJECT_VERSION}
                      SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(didi_sdk INTERFACE
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/didi>)
install(TARGETS didi_sdk EXPORT DidiSDKTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development)

# The headers a host is built against: the host contract, and the few platform headers that the
# contract includes or that a host calls (main thread, runtime shutdown, errors). They keep their
# folders, so the same #include "host/..." lines work in the tree and against an install.
set(DIDI_SDK_PUBLIC_HOST_HEADERS
    src/host/OrbelClientWebSocket.h
    src/host/OrbelClientWebSocketDelegate.h
    src/host/PluginEntry.h
    src/host/PluginLoader.h
    src/host/VerantoDidiPluginDefaultStates.h
    src/host/VerantoDidiPluginProtocol.h
    src/host/VerantoDidiPluginProtocol_Delegate.h)
set(DIDI_SDK_PUBLIC_PLATFORM_HEADERS
    src/platform/Atomic.h
    src/platform/Error.h
    src/platform/MainThread.h
    src/platform/Observable.h
    src/platform/Runtime.h
    src/platform/SdkExport.h)
install(FILES ${DIDI_SDK_PUBLIC_HOST_HEADERS}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/didi/host COMPONENT Development)
install(FILES ${DIDI_SDK_PUBLIC_PLATFORM_HEADERS}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/didi/platform COMPONENT Development)

install(EXPORT DidiSDKTargets NAMESPACE DidiSDK:: DESTINATION ${DIDI_INSTALL_CMAKEDIR}
        COMPONENT Development)

# The SDK's part for Qt hosts: a static library and its header, in an export set of its own so
# that hosts without Qt need not find Qt to use the SDK.
target_include_directories(didi_qt INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/didi>)
install(TARGETS didi_qt EXPORT DidiSDKQtTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES src/qt/QtMainThreadExecutor.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/didi/qt COMPONENT Development)
install(EXPORT DidiSDKQtTargets NAMESPACE DidiSDK:: DESTINATION ${DIDI_INSTALL_CMAKEDIR}
        COMPONENT Development)
configure_package_config_file(cmake/DidiSDKConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/generated/DidiSDKConfig.cmake
                              INSTALL_DESTINATION ${DIDI_INSTALL_CMAKEDIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR DIDI_INSTALL_PLUGINDIR)
# Within one major version the contract stays compatible.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/DidiSDKConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/DidiSDKConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/DidiSDKConfigVersion.cmake
        DESTINATION ${DIDI_INSTALL_CMAKEDIR} COMPONENT Development)

# ---- the plug-in bundle -------------------------------------------------------------------------
# The bundle folder is copied whole (Info.json and whatever Resources it holds); the module is
# installed as a target so that its RPATH is rewritten for its installed place.
if(TARGET VerantoCG3)
  set(DIDI_INSTALL_BUNDLEDIR ${DIDI_INSTALL_PLUGINDIR}/VerantoCG3.plugin)
  didi_relative_rpath(moduleRpath ${DIDI_INSTALL_BUNDLEDIR})
  set_target_properties(VerantoCG3 PROPERTIES INSTALL_RPATH "${moduleRpath}")
  install(DIRECTORY ${CG3_BUNDLE_DIR}/ DESTINATION ${DIDI_INSTALL_BUNDLEDIR} COMPONENT Plugin
          PATTERN libVerantoCG3.so EXCLUDE)
  install(TARGETS VerantoCG3 LIBRARY DESTINATION ${DIDI_INSTALL_BUNDLEDIR} COMPONENT Plugin)
endif()

# ---- the tools ----------------------------------------------------------------------------------
if(TARGET didi-host)
  didi_relative_rpath(toolRpath ${CMAKE_INSTALL_BINDIR})
  set_target_properties(didi-host PROPERTIES INSTALL_RPATH "${toolRpath}")
  # Where didi-host looks for bundles without --bundle, relative to its own folder: the
  # installed plug-in folder, and the build tree's (bin/ and the bundle share the build dir).
  file(RELATIVE_PATH installedPlugins /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${DIDI_INSTALL_PLUGINDIR})
  file(RELATIVE_PATH buildPlugins ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${CG3_BUNDLE_DIR}/..)
  target_compile_definitions(didi-host PRIVATE
      DIDI_HOST_INSTALLED_PLUGIN_DIR="${installedPlugins}"
      DIDI_HOST_BUILD_PLUGIN_DIR="${buildPlugins}"
      DIDI_HOST_BUNDLE_NAME="VerantoCG3.plugin")
  install(TARGETS didi-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
endif()
if(TARGET cg3-emulator)
  install(TARGETS cg3-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
endif()
