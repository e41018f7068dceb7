# Fails unless the shared library defines exactly the fifteen PassThru exports.
# cmake -DLIB=<path> -DNM=<nm> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIB}")
endif()
set(found "")
string(REPLACE "\n" ";" lines "${out}")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ +[A-Za-z] +(.+)$")
        list(APPEND found "${CMAKE_MATCH_1}")
    elseif(NOT line STREQUAL "")
        message(FATAL_ERROR "unexpected nm line: ${line}")
    endif()
endforeach()
list(SORT found)
set(expected
    PassThruClose PassThruConnect PassThruDisconnect PassThruGetLastError PassThruIoctl
    PassThruOpen PassThruReadMsgs PassThruReadVersion PassThruSetProgrammingVoltage
    PassThruStartMsgFilter PassThruStartPeriodicMsg PassThruStopMsgFilter
    PassThruStopPeriodicMsg PassThruWriteMsgs VornekDeviceTarget)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "exports differ\n  expected: ${expected}\n  found:    ${found}")
endif()
