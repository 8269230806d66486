# What `cmake --install` puts in place: the server library (versioned, with
# its unversioned name), the platform library, the zeprtl tool, the public
# host header with the platform headers it includes, a CMake package and a
# pkg-config file for hosts that build against the header, the manual page
# and the bash completion.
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
              platform/registry.h platform/registry_extensions.h
              platform/automation.h platform/com.h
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

# The pkg-config file is written when installing, so that its prefix is the
# one installed under (`cmake --install --prefix P` included); its folders are
# relative to that prefix, so `pkg-config --define-prefix` and a copy moved
# elsewhere work too. Its Libs carry a run-time search path to the platform
# library, as the CMake package's target does.
install(CODE "
  set(ZEPRTL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/zeprtl.pc.in\"
                 \"${PROJECT_BINARY_DIR}/zeprtl.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/zeprtl.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page, and the bash completion in bash-completion's folder: the
# one its pkg-config file names, taken relative to its own prefix so that it
# follows the install prefix, else share/bash-completion/completions.
install(FILES ${ZEPRTL_MAN_FILE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(ZEPRTL_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(BASH_COMPLETION_DIR bash-completion completionsdir)
  pkg_get_variable(BASH_COMPLETION_PREFIX bash-completion prefix)
  if(BASH_COMPLETION_DIR AND BASH_COMPLETION_PREFIX)
    file(RELATIVE_PATH relative ${BASH_COMPLETION_PREFIX} ${BASH_COMPLETION_DIR})
    if(NOT relative MATCHES "^\\.\\.")
      set(ZEPRTL_COMPLETIONS_DIR ${relative})
    endif()
  endif()
endif()
install(FILES ${ZEPRTL_COMPLETION_FILE} DESTINATION ${ZEPRTL_COMPLETIONS_DIR}
        RENAME zeprtl)
