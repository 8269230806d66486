# What `cmake --install` puts in place: the server library (versioned, with
# its unversioned name), the platform library, the zeprtl tool, the public
# host header with the platform headers it includes, a CMake package and a
# pkg-config file for hosts that build against the header.
set(ZEPRTL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZepRtl)

# The tool and the server find the platform library by a RUNPATH relative to
# their own file, the same in the build tree (all in bin/) and installed, so
# installing copies them unchanged. A RUNPATH that differs between the two
# would be edited at install time, and for that CMake ends the build-tree
# RUNPATH with an empty element, which the loader reads as the current folder.
set_target_properties(zeprtl_tool PROPERTIES
  BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH "$ORIGIN:$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
set_target_properties(zeprtl PROPERTIES
  BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH "$ORIGIN")
set_target_properties(zeprtl_platform PROPERTIES EXPORT_NAME platform)

install(TARGETS zeprtl_platform EXPORT ZepRtlTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS zeprtl
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS zeprtl_tool
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES platform/platform.h platform/types.h platform/kernel.h
              platform/registry.h platform/automation.h platform/com.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zeprtl/platform)
install(FILES product/product_info.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zeprtl/product)

install(EXPORT ZepRtlTargets NAMESPACE ZepRtl:: DESTINATION ${ZEPRTL_CMAKE_DIR})
include(CMakePackageConfigHelpers)
configure_package_config_file(
  cmake/ZepRtlConfig.cmake.in ${PROJECT_BINARY_DIR}/ZepRtlConfig.cmake
  INSTALL_DESTINATION ${ZEPRTL_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/ZepRtlConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZepRtlConfig.cmake
              ${PROJECT_BINARY_DIR}/ZepRtlConfigVersion.cmake
        DESTINATION ${ZEPRTL_CMAKE_DIR})

configure_file(cmake/zeprtl.pc.in ${PROJECT_BINARY_DIR}/zeprtl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zeprtl.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
