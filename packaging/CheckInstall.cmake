# Installs the build in BUILD_DIR under STAGING_DIR and fails unless exactly the files of the
# desktop application are installed, each where it belongs, and the two programs are
# executable.
file(REMOVE_RECURSE ${STAGING_DIR})
execute_process(
    COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGING_DIR}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(expected
    bin/packet-command
    bin/packet-command-sim
    ${WINDOW_DIR}/libpacket-command-window.so
    ${WINDOW_DIR}/libpacket-command-sim-window.so
    share/applications/${APP_ID}.desktop
    share/applications/${SIM_APP_ID}.desktop
    share/metainfo/${APP_ID}.metainfo.xml
    share/mime/packages/packet-command.xml
    share/icons/hicolor/16x16/apps/${ICON_NAME}.png
    share/icons/hicolor/32x32/apps/${ICON_NAME}.png
    share/icons/hicolor/48x48/apps/${ICON_NAME}.png
    share/icons/hicolor/64x64/apps/${ICON_NAME}.png
    share/icons/hicolor/128x128/apps/${ICON_NAME}.png
    share/icons/hicolor/256x256/apps/${ICON_NAME}.png
    share/icons/hicolor/scalable/apps/${ICON_NAME}.svg
    share/man/man1/packet-command.1.gz
    share/man/man1/packet-command-sim.1.gz
    share/doc/packet-command/README.md
    share/doc/packet-command/copyright
    share/doc/packet-command/README.Debian
    share/doc/packet-command/changelog.gz
    share/bash-completion/completions/packet-command
    share/bash-completion/completions/packet-command-sim
    share/packet-command/maps/24c02.toml
    share/packet-command/maps/24c32.toml
    share/packet-command/maps/changing.toml
    share/packet-command/maps/ds1307.toml
    share/packet-command/maps/lm75.toml
    share/packet-command/maps/pcf8574.toml
    share/packet-command/maps/regfile.toml)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${STAGING_DIR} ${STAGING_DIR}/*)
set(missing ${expected})
list(REMOVE_ITEM missing ${installed})
set(unexpected ${installed})
list(REMOVE_ITEM unexpected ${expected})
if(missing OR unexpected)
    list(JOIN missing "\n  " missing_text)
    list(JOIN unexpected "\n  " unexpected_text)
    message(FATAL_ERROR "not installed:\n  ${missing_text}\nnot expected:\n  ${unexpected_text}")
endif()

foreach(program packet-command packet-command-sim)
    execute_process(COMMAND test -x ${STAGING_DIR}/bin/${program} RESULT_VARIABLE executable)
    if(NOT executable EQUAL 0)
        message(FATAL_ERROR "bin/${program} is not executable")
    endif()
endforeach()

# Each entry starts the program that is installed with the file it was asked to open, offers
# it for packet files, and names the installed icon.
foreach(entry ${APP_ID}:packet-command ${SIM_APP_ID}:packet-command-sim)
    string(REPLACE ":" ";" pair ${entry})
    list(GET pair 0 id)
    list(GET pair 1 program)
    file(STRINGS ${STAGING_DIR}/share/applications/${id}.desktop lines)
    foreach(want "Exec=${program} %f" "Icon=${ICON_NAME}" "MimeType=${MIME_TYPE};")
        list(FIND lines "${want}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${id}.desktop lacks the line ${want}")
        endif()
    endforeach()
endforeach()
