# The Debian package, built by `cpack -G DEB` in a build tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (packaging/deb/build-deb.sh makes one): what
# `cmake --install` puts in place, in Debian's folders, with the package's
# copyright and changelog, and maintainer scripts that register the server in
# the machine's registry hive. Any other prefix makes no package: Debian
# packages install below /usr, and the tool finds its default server from the
# library folder the build was configured with.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "No Debian package: configure with -DCMAKE_INSTALL_PREFIX=/usr for one")
  return()
endif()

set(ZEPRTL_DEB_DIR ${PROJECT_SOURCE_DIR}/packaging/deb)
set(ZEPRTL_DEB_SERVER ${CMAKE_INSTALL_FULL_LIBDIR}/libzeprtl.so)
set(ZEPRTL_DEB_SCRIPTS ${PROJECT_BINARY_DIR}/packaging/deb)
foreach(script postinst prerm)
  configure_file(${ZEPRTL_DEB_DIR}/${script}.in ${ZEPRTL_DEB_SCRIPTS}/${script} @ONLY)
endforeach()
configure_file(${ZEPRTL_DEB_DIR}/postrm ${ZEPRTL_DEB_SCRIPTS}/postrm COPYONLY)

install(FILES ${ZEPRTL_DEB_DIR}/copyright ${ZEPRTL_DEB_DIR}/changelog
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zeprtl)
install(FILES ${ZEPRTL_DEB_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME zeprtl)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zeprtl)
set(CPACK_PACKAGE_VENDOR Ombrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Ombrix <packages@ombrix.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"in-process component server for Corvexa For Plotwise
ZepRtl is the component server a host loads to ask about the installed
product Corvexa For Plotwise 1.0 through its ZepProd class. The package
holds the server library, the platform library it runs on (a registry kept
in SQLite, resources, type libraries, code pages), the zeprtl tool that
registers, inspects and hosts the server, and the host header with a CMake
package and a pkg-config file.
.
Installing the package registers the server in the machine's registry hive,
/var/lib/zeprtl/machine.db; removing it takes the registration out again.")
# Depends from the libraries the binaries link (dpkg-shlibdeps), and a shlibs
# file and the ldconfig trigger for the package's own shared libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${ZEPRTL_DEB_SCRIPTS}/postinst ${ZEPRTL_DEB_SCRIPTS}/prerm
    ${ZEPRTL_DEB_SCRIPTS}/postrm ${ZEPRTL_DEB_DIR}/triggers)
# Debian's finish of the staged files: binaries without .comment and .note,
# the manual page and the changelog compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebFinish.cmake)
include(CPack)
