# Installs the build in BUILD_DIR under STAGING_DIR and fails unless every installed file of
# the desktop application is where it belongs and the two programs are executable.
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
    share/applications/${APP_ID}.desktop
    share/applications/${APP_ID}Sim.desktop
    share/metainfo/${APP_ID}.metainfo.xml
    share/icons/hicolor/16x16/apps/${ICON_NAME}.png
    share/icons/hicolor/32x32/apps/${ICON_NAME}.png
    share/icons/hicolor/48x48/apps/${ICON_NAME}.png
    share/icons/hicolor/scalable/apps/${ICON_NAME}.svg
    share/doc/packet-command/README.md)
set(missing)
foreach(path IN LISTS expected)
    if(NOT EXISTS ${STAGING_DIR}/${path})
        list(APPEND missing ${path})
    endif()
endforeach()
if(missing)
    file(GLOB_RECURSE installed RELATIVE ${STAGING_DIR} ${STAGING_DIR}/*)
    list(JOIN missing "\n  " missing_text)
    list(JOIN installed "\n  " installed_text)
    message(FATAL_ERROR "not installed:\n  ${missing_text}\ninstalled:\n  ${installed_text}")
endif()

foreach(program packet-command packet-command-sim)
    execute_process(COMMAND test -x ${STAGING_DIR}/bin/${program} RESULT_VARIABLE executable)
    if(NOT executable EQUAL 0)
        message(FATAL_ERROR "bin/${program} is not executable")
    endif()
endforeach()

# Each entry starts the program that is installed, and names the installed icon.
foreach(entry ${APP_ID}:packet-command ${APP_ID}Sim:packet-command-sim)
    string(REPLACE ":" ";" pair ${entry})
    list(GET pair 0 id)
    list(GET pair 1 program)
    file(STRINGS ${STAGING_DIR}/share/applications/${id}.desktop lines)
    foreach(want "Exec=${program}" "Icon=${ICON_NAME}")
        list(FIND lines "${want}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${id}.desktop lacks the line ${want}")
        endif()
    endforeach()
endforeach()
