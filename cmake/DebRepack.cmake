# Run by cpack after the DEB generator (CPACK_POST_BUILD_SCRIPTS). cpack counts a symbolic link
# as the size of its target, so the links in bin/ made Installed-Size overstate the package by
# the size of three programs. The package is unpacked, given the size dpkg-gencontrol would
# compute (each file rounded up to a KiB, every other entry one KiB) and built again by dpkg-deb.
# On the way it gains lintian's overrides, which no plain install carries, and loses the
# postinst and postrm cpack writes for any library under /usr/lib: the one library is private to
# /usr/lib/kestrune, where ldconfig never looks.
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
  file(MAKE_DIRECTORY "${root}/usr/share/lintian/overrides")
  file(COPY_FILE "${CPACK_KESTRUNE_LINTIAN_OVERRIDES}" "${root}/usr/share/lintian/overrides/kestrune")
  file(CHMOD "${root}/usr/share/lintian/overrides/kestrune" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(MD5 "${root}/usr/share/lintian/overrides/kestrune" sum)
  file(APPEND "${root}/DEBIAN/md5sums" "${sum}  usr/share/lintian/overrides/kestrune\n")
  foreach(script postinst postrm)
    set(path "${root}/DEBIAN/${script}")
    if(NOT EXISTS "${path}")
      continue()
    endif()
    file(READ "${path}" text)
    # Removed only when it is cpack's ldconfig call and nothing else.
    string(REGEX REPLACE "[ \t\n]+" " " words "${text}")
    string(STRIP "${words}" words)
    if(NOT words MATCHES "^#!/bin/sh set -e if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then ldconfig fi$")
      message(FATAL_ERROR "${script} does more than call ldconfig:\n${text}")
    endif()
    file(REMOVE "${path}")
  endforeach()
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
