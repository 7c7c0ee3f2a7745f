# run(COMMAND ARGS...): runs a step of a package check in WORK_DIR, its output (standard output
# and error together) in `output`, and fails the check with the command and that output when
# the step fails. Included by the scripts that build and check the Debian packages.
function(run)
    execute_process(COMMAND ${ARGN}
        WORKING_DIRECTORY ${WORK_DIR}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${command} failed (${result}):\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()
