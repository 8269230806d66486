# The Windows libraries, cross-built from the same sources beside the POSIX
# build when Debian's mingw-w64 toolchains are installed, so that the tests
# can check them statically (no Windows runs here):
#
#   32-bit  ZEPRTL_WIN32_BUILD_DIR/bin/ZEPRTL.DLL  (g++-mingw-w64-i686)
#   64-bit  ZEPRTL_WIN64_BUILD_DIR/bin/ZEPRTL.DLL  (g++-mingw-w64-x86-64)
#
# each stripped, with its debug information in ZEPRTL.DLL.debug beside it
# (module/CMakeLists.txt).
#
# Each is its own CMake build with the matching toolchain file, building only
# the DLL target, on every build of this project (an up-to-date one costs a
# second). For each width WIDTH (WIN32, WIN64) this sets:
#   ZEPRTL_<WIDTH>_DLL      the DLL's path, or "" when the toolchain is missing
#   ZEPRTL_<WIDTH>_OBJDUMP  that toolchain's objdump
#   ZEPRTL_<WIDTH>_MISSING  why there is no DLL (the packages to install), or ""
# and, when the DLL is built, the target zeprtl_<width>_dll.
include_guard(GLOBAL)
include(ExternalProject)

# The folders dev.sh builds the DLLs in, so that every POSIX build of the
# checkout (plain, sanitized, clang) shares one build of each DLL.
set(ZEPRTL_WIN32_BUILD_DIR ${PROJECT_SOURCE_DIR}/build-win CACHE PATH
    "Build folder of the 32-bit ZEPRTL.DLL")
set(ZEPRTL_WIN64_BUILD_DIR ${PROJECT_SOURCE_DIR}/build-win64 CACHE PATH
    "Build folder of the 64-bit ZEPRTL.DLL")

function(zeprtl_windows_dll width triplet toolchain packages)
  string(TOLOWER ${width} lower)
  set(buildDir ${ZEPRTL_${width}_BUILD_DIR})
  find_program(ZEPRTL_${width}_CXX ${triplet}-g++)
  find_program(ZEPRTL_${width}_OBJDUMP_PROGRAM ${triplet}-objdump)
  find_program(ZEPRTL_${width}_WINDRES ${triplet}-windres)
  set(ZEPRTL_${width}_OBJDUMP ${ZEPRTL_${width}_OBJDUMP_PROGRAM} PARENT_SCOPE)
  if(NOT ZEPRTL_${width}_CXX OR NOT ZEPRTL_${width}_OBJDUMP_PROGRAM
     OR NOT ZEPRTL_${width}_WINDRES)
    set(ZEPRTL_${width}_DLL "" PARENT_SCOPE)
    set(ZEPRTL_${width}_MISSING
        "no ${triplet} cross toolchain: install ${packages}" PARENT_SCOPE)
    return()
  endif()

  set(launchers "")
  foreach(language C CXX)
    if(CMAKE_${language}_COMPILER_LAUNCHER)
      list(APPEND launchers
           -DCMAKE_${language}_COMPILER_LAUNCHER=${CMAKE_${language}_COMPILER_LAUNCHER})
    endif()
  endforeach()
  # Under make the sub-build shares the jobs of the build that runs it.
  set(buildCommand ${CMAKE_COMMAND} --build <BINARY_DIR> --target zeprtl)
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(buildCommand "$(MAKE)" zeprtl)
  endif()
  set(dll ${buildDir}/bin/ZEPRTL.DLL)
  ExternalProject_Add(zeprtl_${lower}_dll
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${buildDir}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}
               -DCMAKE_BUILD_TYPE=Release ${launchers}
    BUILD_COMMAND ${buildCommand}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${dll} ${dll}.debug
    INSTALL_COMMAND "")
  set(ZEPRTL_${width}_DLL ${dll} PARENT_SCOPE)
  set(ZEPRTL_${width}_MISSING "" PARENT_SCOPE)
endfunction()

zeprtl_windows_dll(WIN32 i686-w64-mingw32 mingw-i686.cmake
                   "g++-mingw-w64-i686 binutils-mingw-w64-i686")
zeprtl_windows_dll(WIN64 x86_64-w64-mingw32 mingw-x86_64.cmake
                   "g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64")
