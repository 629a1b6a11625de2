# A command-line program on the core: its folder's sources (all but main.cpp) as <lib>, which the
# tests link too, and <exe> from main.cpp. Agents and scripts start these for every call, so they
# keep only the shared libraries they call into: the core's link interface names ICU for the
# folders that need it (libcurl and libarchive are opened by their first call).
function(kestrune_command_program lib exe)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(sources)
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${lib} PUBLIC KestruneCore PRIVATE kestrune_warnings)
    target_precompile_headers(${lib} REUSE_FROM KestruneCore_Support)
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${lib} INTERFACE KestruneCore)
  endif()
  add_executable(${exe} main.cpp)
  target_link_libraries(${exe} PRIVATE ${lib} kestrune_warnings)
  target_link_options(${exe} PRIVATE -Wl,--as-needed)
endfunction()
