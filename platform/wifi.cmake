# WLAN and power-scheme calls of the WiFi tuning. wlanapi.dll is loaded at run time so the
# library still loads where the WLAN service is missing; powrprof is always present.
target_sources(vornek_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/wifi_api_${VORNEK_OS}.cpp)
if(WIN32)
    target_link_libraries(vornek_platform PUBLIC powrprof)
endif()
