# What `cmake --install` puts in place for a demo maker:
#   bin/                      the player, the recorder and the three tools
#   include/unchained/sdk/    the module SDK's headers ("sdk/unchained_module.h")
#   share/unchained/sdk/      module.ld and module_runtime.cc
#   lib/cmake/Unchained/      the package: find_package(Unchained) gives
#                             add_demo_module(), add_demo() and the imported
#                             tools Unchained::unchained-link, ...
#   share/doc/unchained/      README.md and the guide to making a demo
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(UNCHAINED_INSTALL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/unchained)
set(UNCHAINED_INSTALL_SDK_DIR ${CMAKE_INSTALL_DATADIR}/unchained/sdk)
set(UNCHAINED_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Unchained)

install(TARGETS unchained unchained-record unchained-link unchained-pack unchained-inspect
        EXPORT UnchainedTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT UnchainedTargets NAMESPACE Unchained:: DESTINATION ${UNCHAINED_INSTALL_CMAKE_DIR})

install(DIRECTORY ${CMAKE_SOURCE_DIR}/sdk/ DESTINATION ${UNCHAINED_INSTALL_INCLUDE_DIR}/sdk
        FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_SOURCE_DIR}/sdk/module.ld ${CMAKE_SOURCE_DIR}/sdk/module_runtime.cc
        DESTINATION ${UNCHAINED_INSTALL_SDK_DIR})

configure_package_config_file(
  ${CMAKE_SOURCE_DIR}/cmake/UnchainedConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/UnchainedConfig.cmake
  INSTALL_DESTINATION ${UNCHAINED_INSTALL_CMAKE_DIR}
  PATH_VARS UNCHAINED_INSTALL_INCLUDE_DIR UNCHAINED_INSTALL_SDK_DIR)
# 0.x: a minor version may change the SDK.
write_basic_package_version_file(
  ${CMAKE_BINARY_DIR}/package/UnchainedConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/UnchainedConfig.cmake
              ${CMAKE_BINARY_DIR}/package/UnchainedConfigVersion.cmake
              ${CMAKE_SOURCE_DIR}/cmake/DemoModules.cmake
        DESTINATION ${UNCHAINED_INSTALL_CMAKE_DIR})

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/making-a-demo.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
