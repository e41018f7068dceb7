# Checks a cross-built driver DLL with the mingw objdump: the machine, the export
# directory's DLL name, the fifteen plain names with ordinals 1 to 15 in order, and that
# every import is a Windows system DLL (no compiler runtime DLLs beside it).
# cmake -DDLL=<path> -DOBJDUMP=<objdump> -DFORMAT=pei-x86-64|pei-i386 -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

set(errors "")
if(NOT out MATCHES "file format ${FORMAT}\n")
    string(APPEND errors "not a ${FORMAT} image\n")
endif()
if(NOT out MATCHES "\nName[ \t]+[0-9a-fA-F]+ vornek_j2534\\.dll\n")
    string(APPEND errors "export directory does not name vornek_j2534.dll\n")
endif()
if(NOT out MATCHES "\nOrdinal Base[ \t]+1\n")
    string(APPEND errors "ordinal base is not 1\n")
endif()
if(NOT out MATCHES "\n[ \t]+Export Address Table[ \t]+0000000f\n")
    string(APPEND errors "export address table does not hold 15 entries\n")
endif()

# "[   0] PassThruClose": the ordinal less the base, then the name.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${out}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
set(expected
    PassThruClose PassThruConnect PassThruDisconnect PassThruGetLastError PassThruIoctl
    PassThruOpen PassThruReadMsgs PassThruReadVersion PassThruSetProgrammingVoltage
    PassThruStartMsgFilter PassThruStartPeriodicMsg PassThruStopMsgFilter
    PassThruStopPeriodicMsg PassThruWriteMsgs VornekDeviceTarget)
set(found "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\[ *([0-9]+)\\] (.+)$" "\\1;\\2" parts "${row}")
    list(GET parts 0 index)
    list(GET parts 1 name)
    math(EXPR ordinal "${index} + 1")
    list(APPEND found "${ordinal}:${name}")
endforeach()
set(want "")
set(ordinal 0)
foreach(name IN LISTS expected)
    math(EXPR ordinal "${ordinal} + 1")
    list(APPEND want "${ordinal}:${name}")
endforeach()
if(NOT found STREQUAL want)
    string(APPEND errors "exports differ\n  expected: ${want}\n  found:    ${found}\n")
endif()

set(system_dlls
    advapi32.dll bcrypt.dll cfgmgr32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll
    powrprof.dll setupapi.dll shell32.dll user32.dll ws2_32.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${out}")
if(imports STREQUAL "")
    string(APPEND errors "no imports found\n")
endif()
set(imported "")
foreach(line IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
    string(TOLOWER "${dll}" dll)
    list(APPEND imported ${dll})
    list(FIND system_dlls "${dll}" at)
    if(at EQUAL -1)
        string(APPEND errors "imports ${dll}, which is not a Windows system DLL\n")
    endif()
endforeach()

if(NOT errors STREQUAL "")
    message(FATAL_ERROR "${DLL}:\n${errors}")
endif()
message(STATUS "${DLL}: ${FORMAT}, 15 exports, imports ${imported}")
