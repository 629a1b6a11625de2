# Keeps the core library's folders in one order: a folder names the folders it uses, each of them
# before it in KESTRUNE_CORE_FOLDERS, and includes headers of no other folder. Its libraries then
# link bottom up with no folder depending on one above it.
#
# Read at configure time with the lists in scope, and at build time as
#   cmake -DKESTRUNE_CORE_MANIFEST=<file that sets the lists> -P CoreFolderCheck.cmake
# whenever a core source changes, so a new include fails the build it appears in.
#
# Needs KESTRUNE_CORE_DIR, KESTRUNE_CORE_FOLDERS and KESTRUNE_CORE_USES_<folder> for each folder.
if(KESTRUNE_CORE_MANIFEST)
  cmake_minimum_required(VERSION 3.25)
  include(${KESTRUNE_CORE_MANIFEST})
endif()

set(kestrune_core_folder_errors)
set(kestrune_core_below)
foreach(folder IN LISTS KESTRUNE_CORE_FOLDERS)
  foreach(used IN LISTS KESTRUNE_CORE_USES_${folder})
    if(NOT used IN_LIST kestrune_core_below)
      list(APPEND kestrune_core_folder_errors
        "${folder} uses ${used}, which is not below it in KESTRUNE_CORE_FOLDERS")
    endif()
  endforeach()
  list(APPEND kestrune_core_below ${folder})

  file(GLOB_RECURSE files ${KESTRUNE_CORE_DIR}/${folder}/*.h ${KESTRUNE_CORE_DIR}/${folder}/*.cpp)
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][A-Za-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "include[ \t]*[\"<]([A-Za-z0-9_]+)/([^\">]*)" _ "${line}")
      set(included ${CMAKE_MATCH_1})
      if(included STREQUAL folder OR NOT included IN_LIST KESTRUNE_CORE_FOLDERS)
        continue()
      endif()
      if(NOT included IN_LIST KESTRUNE_CORE_USES_${folder})
        file(RELATIVE_PATH shown ${KESTRUNE_CORE_DIR} ${file})
        list(APPEND kestrune_core_folder_errors
          "${shown} includes ${included}/${CMAKE_MATCH_2}, but ${folder} does not use ${included}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(kestrune_core_folder_errors)
  list(JOIN kestrune_core_folder_errors "\n  " text)
  message(FATAL_ERROR "The core folders break their order (Sources/KestruneCore/CMakeLists.txt):\n  ${text}\n"
    "Move what both folders need below both, or name a folder below as used.")
endif()
