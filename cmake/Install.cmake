# The installed tree and its Debian package.
#
#   <prefix>/lib/kestrune/           the four programs side by side
#   <prefix>/lib/kestrune/Resources/ the application's resources (memory server and its runtime too)
#   <prefix>/bin/                    Kestrune, kestrune and kestrune-mcp, linked to the programs
#   <prefix>/share/applications/     the desktop entry
#   <prefix>/share/icons/hicolor/    the icon, scalable and in the common sizes
#   <prefix>/share/metainfo/         the AppStream metadata

set(KESTRUNE_APP_ID dev.tulvar.Kestrune)
# Moves with the project version: the AppStream release entry of this version.
set(KESTRUNE_RELEASE_DATE 2026-12-17)
set(kestrune_program_dir lib/kestrune)
set(kestrune_packaging ${CMAKE_BINARY_DIR}/packaging)

# Every install is stripped, with or without --strip: no debug info in the installed tree.
install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")

set(kestrune_programs kestrune-ptyd kestrune-cli kestrune-mcp)
if(KESTRUNE_BUILD_APP)
  list(PREPEND kestrune_programs Kestrune)
endif()
install(TARGETS ${kestrune_programs} RUNTIME DESTINATION ${kestrune_program_dir})
install(DIRECTORY ${KESTRUNE_RESOURCES_DIR}/ DESTINATION ${kestrune_program_dir}/Resources
  USE_SOURCE_PERMISSIONS
  PATTERN .keep EXCLUDE)

# The commands on PATH: relative links, so the tree works under any prefix.
file(MAKE_DIRECTORY ${kestrune_packaging}/bin)
set(kestrune_links)
foreach(pair "kestrune=kestrune-cli" "kestrune-mcp=kestrune-mcp" "Kestrune=Kestrune")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 command)
  list(GET pair 1 program)
  if(NOT program IN_LIST kestrune_programs)
    continue()
  endif()
  file(CREATE_LINK ../${kestrune_program_dir}/${program} ${kestrune_packaging}/bin/${command} SYMBOLIC)
  list(APPEND kestrune_links ${kestrune_packaging}/bin/${command})
endforeach()
install(FILES ${kestrune_links} DESTINATION bin)

if(KESTRUNE_BUILD_APP)
  # The desktop entry names the installed program by its absolute path, known only at install
  # time; it is written straight into the tree, so an install as root leaves the build alone.
  install(CODE "
    get_filename_component(kestrune_prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(KESTRUNE_DESKTOP_EXEC \"\${kestrune_prefix}/bin/Kestrune\")
    set(KESTRUNE_APP_ID ${KESTRUNE_APP_ID})
    set(entry \"\${kestrune_prefix}/share/applications/${KESTRUNE_APP_ID}.desktop\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${entry}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/${KESTRUNE_APP_ID}.desktop.in\" \"\$ENV{DESTDIR}\${entry}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")
  ")

  configure_file(${CMAKE_SOURCE_DIR}/packaging/${KESTRUNE_APP_ID}.metainfo.xml.in
    ${kestrune_packaging}/${KESTRUNE_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${kestrune_packaging}/${KESTRUNE_APP_ID}.metainfo.xml DESTINATION share/metainfo)

  # One drawing, Resources/AppIcon.svg: the theme's scalable icon, the fixed sizes rendered from
  # it, and the copy the application falls back to when the theme has none.
  set(kestrune_icon ${CMAKE_SOURCE_DIR}/Resources/AppIcon.svg)
  install(FILES ${kestrune_icon} DESTINATION share/icons/hicolor/scalable/apps RENAME ${KESTRUNE_APP_ID}.svg)
  find_program(RSVG_CONVERT rsvg-convert)
  if(RSVG_CONVERT)
    set(kestrune_icon_pngs)
    foreach(size 16 24 32 48 64 128 256 512)
      set(png ${kestrune_packaging}/icons/${size}x${size}/${KESTRUNE_APP_ID}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${kestrune_packaging}/icons/${size}x${size}
        COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${kestrune_icon}
        DEPENDS ${kestrune_icon}
        COMMENT "Rendering the ${size}x${size} icon")
      list(APPEND kestrune_icon_pngs ${png})
      install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(kestrune_icons ALL DEPENDS ${kestrune_icon_pngs})
  else()
    message(WARNING "rsvg-convert not found (librsvg2-bin; run scripts/setup): the installed icon has no fixed sizes")
  endif()
endif()

# cpack -G DEB: the same tree under /usr. Its dependencies are the runtime packages of what
# scripts/setup installs for building and running.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR Tulvar)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Workspace for running command-line coding agents side by side")
set(CPACK_PACKAGE_DESCRIPTION "Kestrune runs several command-line AI coding agents, and plain shells, \
side by side in terminal panes, shows at a glance which agent is working, blocked or done, and \
chains agents into reviewed, checkpointed workflows.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(KESTRUNE_PACKAGE_MAINTAINER "Kestrune developers" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRUNE_PACKAGE_MAINTAINER}")
set(kestrune_deb_depends
  # libraries
  libicu72 libcurl4 libsqlite3-0 libvterm0 libsecret-1-0 libespeak-ng1 libpocketsphinx3 pocketsphinx-en-us
  libarchive13 libssl3 libqcoro6core0 libqcoro6network0
  libqt6core6 libqt6gui6 libqt6network6 libqt6dbus6 libqt6svg6 libqt6websockets6
  libqt6multimedia6 libqt6quick6 libqt6webenginecore6 libqt6webenginecore6-bin libqt6webenginequick6 libxcb1
  # the QML modules the views import
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qml6-module-qt5compat-graphicaleffects qml6-module-qtwebengine qml6-module-qtquick-dialogs
  qml6-module-qt-labs-folderlistmodel
  # outside programs the application calls
  zsh git openssh-client netcat-openbsd python3)
list(JOIN kestrune_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The main-thread watchdog's stack sampling, the database shell, and windows on Wayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gdb, sqlite3, qt6-wayland")
include(CPack)

if(KESTRUNE_BUILD_TESTS AND KESTRUNE_BUILD_APP)
  # Installs into a scratch prefix once and checks the tree, the desktop files and a start of
  # the installed application.
  set(check ${CMAKE_SOURCE_DIR}/Tests/Install/check-install.sh)
  set(prefix ${CMAKE_BINARY_DIR}/install-check)
  add_test(NAME Install.Tree COMMAND ${check} tree ${CMAKE_BINARY_DIR} ${prefix})
  add_test(NAME Install.DesktopFiles COMMAND ${check} desktop-files ${CMAKE_BINARY_DIR} ${prefix})
  add_test(NAME Install.Launch COMMAND ${check} launch ${CMAKE_BINARY_DIR} ${prefix})
  add_test(NAME Install.Cleanup COMMAND ${check} cleanup ${CMAKE_BINARY_DIR} ${prefix})
  set_tests_properties(Install.Tree PROPERTIES FIXTURES_SETUP KestruneInstalled TIMEOUT 300)
  set_tests_properties(Install.DesktopFiles Install.Launch PROPERTIES FIXTURES_REQUIRED KestruneInstalled TIMEOUT 300)
  set_tests_properties(Install.Cleanup PROPERTIES FIXTURES_CLEANUP KestruneInstalled)
endif()
