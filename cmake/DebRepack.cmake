# Run by cpack after the DEB generator (CPACK_POST_BUILD_SCRIPTS). cpack counts a symbolic link
# as the size of its target, so the links in bin/ made Installed-Size overstate the package by
# the size of three programs. The package is unpacked, given the size dpkg-gencontrol would
# compute (each file rounded up to a KiB, every other entry one KiB) and built again by dpkg-deb.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(root "${deb}.root")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${root}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
  endif()
  execute_process(
    COMMAND sh -c "find . -path ./DEBIAN -prune -o ! -path . -printf '%y %s\\n' | awk '{ kib += ($1 == \"f\") ? int(($2 + 1023) / 1024) : 1 } END { print kib }'"
    WORKING_DIRECTORY "${root}" OUTPUT_VARIABLE size OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT size MATCHES "^[0-9]+$")
    message(FATAL_ERROR "could not measure ${root}")
  endif()
  file(READ "${root}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control "${control}")
  file(WRITE "${root}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${root}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not build ${deb}")
  endif()
  file(REMOVE_RECURSE "${root}")
  message(STATUS "${deb}: Installed-Size ${size} KiB")
endforeach()
