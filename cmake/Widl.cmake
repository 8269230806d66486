# Compiling IDL into type libraries with widl (Debian mingw-w64-tools), the
# same way for every type library of the project:
#
#   zeprtl_widl(<out.tlb> <in.idl> [WIN64] [INCLUDE_DIRS dir...]
#               [LIBRARY_DIRS dir...] [DEPENDS file...] [LAUNCHER command...])
#
# adds a custom command that writes <out.tlb>, of the 32-bit system kind
# (SYS_WIN32), or with WIN64 of the 64-bit one (SYS_WIN64). The IDL may
# `import "automation_base.idl"` (our IUnknown and IDispatch) and
# `importlib("StdOle2.tlb")` (our OLE Automation base library): the resources
# folder is on the include path and the built StdOle2.tlb on the library path
# unless the call builds StdOle2.tlb itself. Extra directories and
# dependencies (an imported .tlb of your own) go after the keywords; LAUNCHER
# names a command that runs widl (its arguments follow), for tests that start
# widl late. Relative
# paths are taken against the current source and binary directories. A target
# in the same directory must depend on <out.tlb> for it to be built; other
# directories depend on a custom target wrapping it.
#
# widl stamps its run time into the library and ignores SOURCE_DATE_EPOCH, so
# it runs under faketime with a frozen clock in UTC (ZEPRTL_WIDL_CLOCK): two
# builds give the same bytes. Frozen, not started: without -f, faketime starts
# its clock at that time and lets it run, and a widl that starts a second late
# (a loaded machine, a parallel build) stamps a different time.
include_guard(GLOBAL)

find_program(ZEPRTL_WIDL NAMES i686-w64-mingw32-widl widl
             DOC "widl, the type-library compiler (Debian: mingw-w64-tools)")
find_program(ZEPRTL_FAKETIME NAMES faketime
             DOC "faketime, to give widl a fixed clock (Debian: faketime)")
if(NOT ZEPRTL_WIDL)
  message(FATAL_ERROR "widl not found: install mingw-w64-tools")
endif()
if(NOT ZEPRTL_FAKETIME)
  message(FATAL_ERROR "faketime not found: install faketime")
endif()
set(ZEPRTL_WIDL_CLOCK "2026-01-01 00:00:00" CACHE STRING
    "The time that widl stamps into every type library (UTC)")

# Cached so that every directory sees them, whichever included this first.
get_filename_component(idlDir ${CMAKE_CURRENT_LIST_DIR}/../resources ABSOLUTE)
set(ZEPRTL_IDL_DIR ${idlDir} CACHE INTERNAL "Our IDL files")
# resources/CMakeLists.txt builds StdOle2.tlb here, as target zeprtl_stdole2_tlb.
set(ZEPRTL_STDOLE2_TLB_DIR ${CMAKE_BINARY_DIR}/resources CACHE INTERNAL "")
set(ZEPRTL_STDOLE2_TLB_FILE ${ZEPRTL_STDOLE2_TLB_DIR}/StdOle2.tlb CACHE INTERNAL
    "Our OLE Automation base library")

function(zeprtl_widl out idl)
  cmake_parse_arguments(PARSE_ARGV 2 arg "WIN64" ""
                        "INCLUDE_DIRS;LIBRARY_DIRS;DEPENDS;LAUNCHER")
  get_filename_component(out ${out} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(idl ${idl} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})

  set(includes ${arg_INCLUDE_DIRS} ${ZEPRTL_IDL_DIR})
  set(libraries ${arg_LIBRARY_DIRS})
  set(depends ${arg_DEPENDS} ${ZEPRTL_IDL_DIR}/automation_base.idl)
  if(NOT out STREQUAL ZEPRTL_STDOLE2_TLB_FILE)
    list(APPEND libraries ${ZEPRTL_STDOLE2_TLB_DIR})
    list(APPEND depends ${ZEPRTL_STDOLE2_TLB_FILE} zeprtl_stdole2_tlb)
  endif()
  list(TRANSFORM includes PREPEND "-I")
  list(TRANSFORM libraries PREPEND "-L")

  set(systemKind --win32)
  if(arg_WIN64)
    set(systemKind --win64)
  endif()

  get_filename_component(outDir ${out} DIRECTORY)
  file(RELATIVE_PATH shown ${CMAKE_BINARY_DIR} ${out})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outDir}
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
            ${ZEPRTL_FAKETIME} -f ${ZEPRTL_WIDL_CLOCK}
            ${arg_LAUNCHER} ${ZEPRTL_WIDL}
            ${systemKind} --nostdinc -t ${includes} ${libraries}
            -o ${out} ${idl}
    DEPENDS ${idl} ${depends}
    COMMENT "Compiling type library ${shown}"
    VERBATIM)
endfunction()
