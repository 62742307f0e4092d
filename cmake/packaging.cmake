# Install layout and the Debian package. `cmake --install build --prefix P`
# installs the system layout under P; the component "user" (left out of a
# full install and of the package) puts the plug-in where CLAP hosts look
# for the current user's plug-ins, which is what `make install` and
# `make demo` use.
set(TALVOR_USER_CLAP_DIR "$ENV{HOME}/.clap" CACHE PATH "Folder of the component 'user': the current user's CLAP plug-ins")

install(TARGETS talvor-iii LIBRARY DESTINATION lib/clap COMPONENT plugin)
install(TARGETS talvor-iii LIBRARY DESTINATION "${TALVOR_USER_CLAP_DIR}" COMPONENT user EXCLUDE_FROM_ALL)
# The standalone program finds the plug-in in ../lib/clap beside its bin/,
# or, from the user install, in ~/.clap where CLAP hosts look.
set(TALVOR_USER_BIN_DIR "$ENV{HOME}/.local/bin" CACHE PATH "Folder of the component 'user' for the standalone program")
install(TARGETS talvor-iii-app RUNTIME DESTINATION bin COMPONENT plugin)
install(TARGETS talvor-iii-app RUNTIME DESTINATION "${TALVOR_USER_BIN_DIR}" COMPONENT user EXCLUDE_FROM_ALL)
if(TALVOR_TOOLS)
  install(TARGETS talvor-render talvor-netlist RUNTIME DESTINATION bin COMPONENT tools)
endif()
install(DIRECTORY presets/ DESTINATION share/talvor-iii/presets COMPONENT plugin FILES_MATCHING PATTERN "*.talpreset")
install(FILES README.md DESTINATION share/doc/talvor-iii COMPONENT plugin)
install(FILES LICENSE DESTINATION share/doc/talvor-iii RENAME copyright COMPONENT plugin)

# The standalone program on the desktop: a menu entry, its icon (drawn by
# `panel-art --icons desktop/icons`) and AppStream metadata, installed for
# the system and, by the component "user", in the user's data folder.
if(DEFINED ENV{XDG_DATA_HOME} AND IS_ABSOLUTE "$ENV{XDG_DATA_HOME}")
  set(default_data_dir "$ENV{XDG_DATA_HOME}")
else()
  set(default_data_dir "$ENV{HOME}/.local/share")
endif()
set(TALVOR_USER_DATA_DIR "${default_data_dir}" CACHE PATH "Data folder of the component 'user': menu entry, icons, metadata, manual page")
set(TALVOR_HOMEPAGE "https://vexmoor.invalid/talvor-iii" CACHE STRING "Web page of the program; its editor.png is the screenshot in the AppStream metadata")
set(TALVOR_APP_ID com.vexmoor.talvor_iii)
string(TIMESTAMP TALVOR_RELEASE_DATE "%Y-%m-%d" UTC)  # SOURCE_DATE_EPOCH when set
string(TIMESTAMP TALVOR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(desktop_out ${CMAKE_BINARY_DIR}/desktop)
set(TALVOR_DESKTOP_EXEC talvor-iii)
set(TALVOR_DESKTOP_TRYEXEC talvor-iii)
configure_file(desktop/talvor-iii.desktop.in ${desktop_out}/${TALVOR_APP_ID}.desktop @ONLY)
set(TALVOR_DESKTOP_EXEC "\"${TALVOR_USER_BIN_DIR}/talvor-iii\"")  # the user's bin folder may not be in PATH
set(TALVOR_DESKTOP_TRYEXEC "${TALVOR_USER_BIN_DIR}/talvor-iii")
configure_file(desktop/talvor-iii.desktop.in ${desktop_out}/user/${TALVOR_APP_ID}.desktop @ONLY)
configure_file(desktop/metainfo.xml.in ${desktop_out}/${TALVOR_APP_ID}.metainfo.xml @ONLY)

install(FILES ${desktop_out}/${TALVOR_APP_ID}.desktop DESTINATION share/applications COMPONENT plugin)
install(FILES ${desktop_out}/user/${TALVOR_APP_ID}.desktop DESTINATION "${TALVOR_USER_DATA_DIR}/applications"
        COMPONENT user EXCLUDE_FROM_ALL)
install(FILES ${desktop_out}/${TALVOR_APP_ID}.metainfo.xml DESTINATION share/metainfo COMPONENT plugin)
install(FILES ${desktop_out}/${TALVOR_APP_ID}.metainfo.xml DESTINATION "${TALVOR_USER_DATA_DIR}/metainfo"
        COMPONENT user EXCLUDE_FROM_ALL)
file(GLOB icons ${PROJECT_SOURCE_DIR}/desktop/icons/*.png)
foreach(icon IN LISTS icons)
  get_filename_component(size ${icon} NAME_WE)
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}/apps RENAME talvor-iii.png COMPONENT plugin)
  install(FILES ${icon} DESTINATION "${TALVOR_USER_DATA_DIR}/icons/hicolor/${size}/apps" RENAME talvor-iii.png
          COMPONENT user EXCLUDE_FROM_ALL)
endforeach()

# Manual pages made by help2man from each program's --help at build time,
# so that they cannot drift from it; compressed as Debian ships them, with
# the changelog.
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man not found: install the Debian package 'help2man' (scripts/install-deps does).")
endif()
set(man_out ${CMAKE_BINARY_DIR}/man)
set(manual_pages)
function(talvor_manual_page target name summary)
  set(page ${man_out}/${name}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_out}
    COMMAND ${HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --name=${summary} --output=${page}
            $<TARGET_FILE:${target}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${target}
    COMMENT "Manual page of ${name}"
    VERBATIM)
  set(manual_pages ${manual_pages} ${page}.gz PARENT_SCOPE)
endfunction()
talvor_manual_page(talvor-iii-app talvor-iii "play a bass through the Korvel Talvor-III Bass Amp")
if(TALVOR_TOOLS)
  talvor_manual_page(talvor-render talvor-render "render audio files through the Korvel Talvor-III Bass Amp")
  talvor_manual_page(talvor-netlist talvor-netlist "print the Korvel Talvor-III Bass Amp's circuit as a SPICE deck")
endif()
configure_file(cmake/changelog.in ${man_out}/changelog @ONLY)
add_custom_command(OUTPUT ${man_out}/changelog.gz
  COMMAND gzip -9nkf ${man_out}/changelog
  DEPENDS ${man_out}/changelog
  VERBATIM)
add_custom_target(package-docs ALL DEPENDS ${manual_pages} ${man_out}/changelog.gz)
install(FILES ${manual_pages} DESTINATION share/man/man1 COMPONENT plugin)
install(FILES ${man_out}/talvor-iii.1.gz DESTINATION "${TALVOR_USER_DATA_DIR}/man/man1" COMPONENT user EXCLUDE_FROM_ALL)
install(FILES ${man_out}/changelog.gz DESTINATION share/doc/talvor-iii COMPONENT plugin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvor-iii)
set(CPACK_PACKAGE_VENDOR Vexmoor)
set(CPACK_PACKAGE_CONTACT "Vexmoor <support@vexmoor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simulated 100 W solid-state bass amp: plug-ins and standalone")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Korvel Talvor-III Bass Amp: the whole analogue circuit of a 1980s\n"
    "solid-state bass amplifier (input stage, active treble, middle and bass,\n"
    "two parametric equalisers with preset level, the 100 W power amp with its\n"
    "clipping), simulated sample by sample. The package holds:\n"
    " - the CLAP plug-in with its factory presets;\n"
    " - the LV2 plug-ins (mono and stereo) and the VST3 plug-in;\n"
    " - the standalone amp talvor-iii for JACK, PipeWire or ALSA, with the\n"
    "   plug-in's editor in a window, and its menu entry;\n"
    " - talvor-render, which renders audio files through the plug-in, and\n"
    "   talvor-netlist, which prints the circuit as a SPICE deck.\n"
    "README.md in /usr/share/doc/talvor-iii tells how to play it in each host.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_prepare.cmake)
include(CPack)
