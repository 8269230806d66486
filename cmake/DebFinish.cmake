# Run by CPack on the Debian package's staging folder before it builds the
# package, for what Debian wants that CPack does not do: every ELF file
# (already stripped of symbols) loses its .comment and .note sections, as
# dh_strip leaves them, and the manual page and the changelog are compressed
# with gzip -9n (best compression, no name or time stamp in the file).
set(usr ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

# Runs a command; a failure stops the package.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES OFF ${usr}/*)
foreach(file IN LISTS files)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    run(strip --remove-section=.comment --remove-section=.note ${file})
  endif()
endforeach()
foreach(file share/man/man1/zeprtl.1 share/doc/zeprtl/changelog)
  run(gzip -9nf ${usr}/${file})
endforeach()
