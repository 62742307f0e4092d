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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvor-iii)
set(CPACK_PACKAGE_VENDOR Vexmoor)
set(CPACK_PACKAGE_CONTACT "Vexmoor <support@vexmoor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korvel Talvor-III Bass Amp, a CLAP plug-in simulating a 100 W solid-state bass amp")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The whole analogue circuit of a 1980s solid-state bass amplifier (input stage, active\n"
    "treble/middle/bass, two parametric equalisers with preset level, 100 W power amp),\n"
    "simulated sample by sample, as a CLAP audio-effect plug-in with factory presets,\n"
    "the standalone amplifier talvor-iii (JACK or ALSA, with the plug-in's editor),\n"
    "plus the command-line renderer talvor-render and the netlist printer talvor-netlist.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
