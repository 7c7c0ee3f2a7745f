# Builds the Debian package of BUILD_DIR into WORK_DIR and fails when lintian reports an error
# or a warning, when its control fields are wrong, when it holds other files than
# cmake --install puts down, or when AppStream finds fault with its tree (the metainfo with
# the desktop entry and icon it names).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/RunInWorkDir.cmake)

run(${CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR}/package)
file(GLOB packages ${WORK_DIR}/package/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one .deb in ${WORK_DIR}/package, found: ${packages}")
endif()

# Lintian's exit status covers errors only, so warnings are read from its report.
execute_process(COMMAND ${LINTIAN} --allow-root --fail-on error,warning ${packages}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE report
    ERROR_VARIABLE report)
if(NOT result EQUAL 0 OR report MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian (exit ${result}):\n${report}")
endif()

foreach(field Package:${PACKAGE_NAME} Version:${VERSION} Maintainer:${CONTACT})
    string(FIND "${field}" ":" colon)
    string(SUBSTRING "${field}" 0 ${colon} name)
    math(EXPR from "${colon} + 1")
    string(SUBSTRING "${field}" ${from} -1 want)
    run(${DPKG_DEB} --field ${packages} ${name})
    string(STRIP "${output}" got)
    if(NOT got STREQUAL want)
        message(FATAL_ERROR "${name} is \"${got}\", expected \"${want}\"")
    endif()
endforeach()

run(dpkg-parsechangelog -l ${CHANGELOG} -S Version)
string(STRIP "${output}" changelog_version)
if(NOT changelog_version STREQUAL VERSION)
    message(FATAL_ERROR "the changelog's last entry is ${changelog_version}, the project ${VERSION}")
endif()

# The maintainer scripts and the debconf templates go in as they are in the source, the scripts
# executable.
run(${DPKG_DEB} -e ${packages} ${WORK_DIR}/control)
get_filename_component(debian_dir ${CHANGELOG} DIRECTORY)
foreach(file config templates postinst postrm)
    file(READ ${debian_dir}/${file} want)
    if(NOT EXISTS ${WORK_DIR}/control/${file})
        message(FATAL_ERROR "the package has no ${file}")
    endif()
    file(READ ${WORK_DIR}/control/${file} got)
    if(NOT got STREQUAL want)
        message(FATAL_ERROR "the package's ${file} differs from ${debian_dir}/${file}")
    endif()
endforeach()
foreach(script config postinst postrm)
    run(test -x ${WORK_DIR}/control/${script})
endforeach()
run(${DPKG_DEB} -x ${packages} ${WORK_DIR}/package-root)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/install-root/usr)
foreach(tree package install)
    file(GLOB_RECURSE ${tree}_files LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/${tree}-root
        ${WORK_DIR}/${tree}-root/*)
    list(SORT ${tree}_files)
endforeach()
if(NOT package_files STREQUAL install_files)
    set(only_package ${package_files})
    list(REMOVE_ITEM only_package ${install_files})
    set(only_install ${install_files})
    list(REMOVE_ITEM only_install ${package_files})
    list(JOIN only_package "\n  " only_package)
    list(JOIN only_install "\n  " only_install)
    message(FATAL_ERROR
        "only in the package:\n  ${only_package}\nonly from cmake --install:\n  ${only_install}")
endif()

if(APPSTREAMCLI)
    run(${APPSTREAMCLI} validate-tree --pedantic --no-net ${WORK_DIR}/package-root)
    string(REGEX REPLACE "[^\n]*Validation was successful\\.[^\n]*" "" remarks "${output}")
    string(STRIP "${remarks}" remarks)
    if(remarks)
        message(FATAL_ERROR "appstreamcli validate-tree:\n${output}")
    endif()
endif()
