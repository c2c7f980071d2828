# The configure-time check of the API server's address: which builds stop, which go on.
# Run by ctest as: cmake -P api_base_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/OrvikApiBase.cmake)

# address | build type | "stops" or "goes on"
set(cases
    "http://10.0.0.5:8787|Release|stops"
    "http://api.example.org|RelWithDebInfo|stops"
    "HTTP://API.EXAMPLE.ORG/|MinSizeRel|stops"
    "http://127.0.0.1@api.example.org/|Release|stops"
    "http://127.0.0.1.example.org|Release|stops"
    "http://[fe80::1]:8787|Release|stops"
    "ftp://api.example.org|Release|stops"
    "https://api.example.org|Release|goes on"
    "https://api.example.org:8443/v1|Release|goes on"
    "http://127.0.0.1:8787|Release|goes on"
    "http://127.8.9.10|Release|goes on"
    "http://localhost:8787|Release|goes on"
    "http://[::1]:8787|Release|goes on"
    "http://10.0.0.5:8787|Debug|goes on"
    "http://10.0.0.5:8787||goes on")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 url)
    list(GET fields 1 build_type)
    list(GET fields 2 expected)
    orvik_api_base_problem("${url}" "${build_type}" problem)
    if(problem)
        set(outcome "stops")
    else()
        set(outcome "goes on")
    endif()
    if(NOT outcome STREQUAL expected)
        message(SEND_ERROR "${url} in a '${build_type}' build: expected it ${expected}, it ${outcome} (${problem})")
    endif()
endforeach()
orvik_api_base_problem("http://10.0.0.5:8787" "Release" problem)
if(NOT problem MATCHES "plain http to 10\\.0\\.0\\.5.*https")
    message(SEND_ERROR "the message does not say what is wrong: ${problem}")
endif()
