# Run by CPack on the staged package, before the .deb is made (see
# packaging.cmake): strips every ELF file as Debian's tools do (the LV2 and
# VST3 bundles are installed as folders, which CPack's own stripping skips),
# and computes Depends from the shared libraries they use. CPack's own
# computation is left off: it also adds ldconfig calls for anything below
# /usr/lib, and no library of this package is in the linker's path.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
set(elf)
foreach(f IN LISTS files)
  if(NOT IS_SYMLINK "${f}")
    file(READ "${f}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND elf "${f}")
    endif()
  endif()
endforeach()
if(NOT elf)
  message(FATAL_ERROR "deb_prepare: no ELF files staged in ${root}")
endif()

foreach(f IN LISTS elf)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded "${f}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "deb_prepare: cannot strip ${f}")
  endif()
endforeach()

# dpkg-shlibdeps wants a debian/control beside it; it stays out of the staged tree.
set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND env LC_ALL=C dpkg-shlibdeps -O ${elf} WORKING_DIRECTORY "${work}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${work}")
if(failed OR NOT out MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "deb_prepare: dpkg-shlibdeps failed: ${err}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${out}")
