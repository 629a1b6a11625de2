# The hardening flags Debian builds its packages with, taken from dpkg-buildflags so that the
# package and every other build agree: stack protector, format checks, stack-clash and
# control-flow protection, fortified libc calls, read-only relocations bound at start (PIE is the
# compiler's default). Only the hardening flags are taken: optimisation and debug info stay the
# preset's. Fortify needs the optimiser, so a Debug build goes without it.
option(KESTRUNE_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)
if(NOT KESTRUNE_HARDENING OR KESTRUNE_FUZZ)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(kestrune_hardening_compile)
set(kestrune_hardening_link)
if(DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      continue()
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      if(flag MATCHES "^-D_FORTIFY_SOURCE")
        list(APPEND kestrune_hardening_compile "$<$<NOT:$<CONFIG:Debug>>:${flag}>")
      elseif(flag MATCHES "^-(fstack-protector|fstack-clash-protection|fcf-protection|Wformat|Werror=format-security)")
        list(APPEND kestrune_hardening_compile ${flag})
      elseif(flag MATCHES "^-Wl,-z,")
        list(APPEND kestrune_hardening_link ${flag})
      endif()
    endforeach()
  endforeach()
else()
  # What dpkg-buildflags gives on Debian 12, for a machine without dpkg-dev.
  set(kestrune_hardening_compile -fstack-protector-strong -Wformat -Werror=format-security
    -fstack-clash-protection -fcf-protection "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  set(kestrune_hardening_link -Wl,-z,relro -Wl,-z,now)
endif()
list(REMOVE_DUPLICATES kestrune_hardening_compile)
list(REMOVE_DUPLICATES kestrune_hardening_link)
add_compile_options(${kestrune_hardening_compile})
add_link_options(${kestrune_hardening_link})
