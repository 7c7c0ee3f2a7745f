# Builds the python3-packet-command Debian package from BUILD_DIR's python component into
# WORK_DIR, and with CHECK set also checks it: lintian finds no error or warning, it installs
# with dpkg into a scratch root, and python3 imports the module from there.
file(REMOVE_RECURSE ${WORK_DIR})
set(stage ${WORK_DIR}/stage)
set(doc ${stage}/usr/share/doc/${PACKAGE})
file(MAKE_DIRECTORY ${stage}/DEBIAN ${doc} ${WORK_DIR}/shlibs/debian)

include(${CMAKE_CURRENT_LIST_DIR}/../packaging/RunInWorkDir.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --component python --prefix ${stage}/usr --strip)
file(GLOB_RECURSE modules ${stage}/usr/lib/*.so)
list(LENGTH modules count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected the module alone in the package, found: ${modules}")
endif()
# The compiler's notes go, as Debian's tools take them out.
run(objcopy --remove-section=.comment --remove-section=.note ${modules})
file(COPY ${DEBIAN_DIR}/copyright DESTINATION ${doc})
execute_process(COMMAND gzip -9n -c ${DEBIAN_DIR}/changelog OUTPUT_FILE ${doc}/changelog.gz
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip of the changelog failed")
endif()

# The libraries the module links, as dpkg-shlibdeps names their packages; the interpreter it was
# built for.
file(WRITE ${WORK_DIR}/shlibs/debian/control "Source: packet-command\n\nPackage: ${PACKAGE}\nArchitecture: any\n")
execute_process(COMMAND dpkg-shlibdeps -O ${modules}
    WORKING_DIRECTORY ${WORK_DIR}/shlibs
    RESULT_VARIABLE result OUTPUT_VARIABLE shlibs ERROR_VARIABLE shlibs_error)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed:\n${shlibs_error}")
endif()
string(REGEX REPLACE "^shlibs:Depends=([^\n]*).*" "\\1" libraries "${shlibs}")
string(REGEX MATCH "^[0-9]+\\.[0-9]+" version "${PYTHON_VERSION}")
string(REPLACE "." ";" parts "${version}")
list(GET parts 0 major)
list(GET parts 1 minor)
math(EXPR next "${minor} + 1")
set(DEPENDS "python3 (>= ${major}.${minor}), python3 (<< ${major}.${next}), ${libraries}")

run(dpkg --print-architecture)
string(STRIP "${output}" ARCHITECTURE)
run(du -sk --apparent-size ${stage}/usr)
string(REGEX MATCH "^[0-9]+" INSTALLED_SIZE "${output}")
configure_file(${DEBIAN_DIR}/${PACKAGE}.control ${stage}/DEBIAN/control @ONLY)
# What dpkg wants of the tree: directories 755, files 644 (the module too).
run(find ${stage} -type d -exec chmod 0755 {} +)
run(find ${stage} -type f -exec chmod 0644 {} +)
# Every file's checksum, as dpkg --verify and debsums read them.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/usr/*)
list(SORT files)
set(md5sums "")
foreach(f IN LISTS files)
    file(MD5 ${stage}/${f} sum)
    string(APPEND md5sums "${sum}  ${f}\n")
endforeach()
file(WRITE ${stage}/DEBIAN/md5sums "${md5sums}")
set(deb ${WORK_DIR}/${PACKAGE}_${VERSION}_${ARCHITECTURE}.deb)
run(dpkg-deb --root-owner-group -Zxz --build ${stage} ${deb})
message(STATUS "built ${deb}")

if(NOT CHECK)
    return()
endif()
execute_process(COMMAND ${LINTIAN} --allow-root --fail-on error,warning ${deb}
    RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT result EQUAL 0 OR report MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian (exit ${result}):\n${report}")
endif()

# dpkg -i into a scratch root: its own database, nothing of the machine's touched. The
# interpreter and libraries the package depends on are the machine's, so dependencies are not
# looked up in the scratch database.
set(root ${WORK_DIR}/root)
file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates)
file(WRITE ${root}/var/lib/dpkg/status "")
file(WRITE ${root}/var/lib/dpkg/available "")
run(dpkg --root=${root} --log=${WORK_DIR}/dpkg.log --force-depends --force-not-root
    --force-script-chrootless -i ${deb})
run(dpkg --root=${root} -s ${PACKAGE})
if(NOT output MATCHES "Status: install ok installed")
    message(FATAL_ERROR "dpkg does not have ${PACKAGE} installed in the scratch root:\n${output}")
endif()
# The shipped register maps come from the package too (no user's maps: a configuration folder of
# its own): a named read of the simulated sensor.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${root}/usr/lib/python3/dist-packages
        PYTHONNOUSERSITE=1 XDG_CONFIG_HOME=${WORK_DIR}/config ${PYTHON} -I -c
        "import sys; sys.path.insert(0, '${root}/usr/lib/python3/dist-packages'); import packet_command; assert packet_command.__file__.startswith('${root}'), packet_command.__file__; b = packet_command.SMBus('sim'); d = b.device(0x49); assert d.map_file.startswith('${root}/usr/share/'), d.map_file; print(b.read_byte_data(0x50, 0x10), d.read('tos')); b.close()"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "16 80.0\n")
    message(FATAL_ERROR "import packet_command from the installed package failed (${result}):\n${output}")
endif()
