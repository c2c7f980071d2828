# orvik_api_base_problem(URL BUILD_TYPE OUT): sets OUT to why a build of BUILD_TYPE must not
# talk to the API server at URL, or to "" when it may. An optimised (release) build speaks
# https: over plain http the tokens would travel in clear and anyone on the way could answer
# the update check. Plain http to this machine (127.0.0.0/8, localhost, [::1]) stays allowed,
# and development and test builds may use any address.
function(orvik_api_base_problem url build_type out)
    set(problem "")
    if(build_type MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
        string(TOLOWER "${url}" lowered)
        if(lowered MATCHES "^https://[^/?#]")
            # Fine: the server is reached over TLS.
        elseif(lowered MATCHES "^http://([^/?#]*)")
            set(authority "${CMAKE_MATCH_1}")
            string(REGEX REPLACE "^.*@" "" host "${authority}")
            string(REGEX MATCH "^(\\[[^]]*\\]|[^:]*)" host "${host}")
            if(NOT host MATCHES "^(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])$")
                set(problem "ORVIK_API_BASE_URL is plain http to ${host}, which is not this machine: a ${build_type} build must reach the API server over https (\"https://...\"), or the tokens and the update check travel in clear")
            endif()
        else()
            set(problem "ORVIK_API_BASE_URL \"${url}\" is not an https:// address: a ${build_type} build must reach the API server over https")
        endif()
    endif()
    set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Run as a script: cmake -DURL=... -DBUILD_TYPE=... -P OrvikApiBase.cmake stops with the
# problem, if there is one.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    orvik_api_base_problem("${URL}" "${BUILD_TYPE}" problem)
    if(problem)
        message(FATAL_ERROR "${problem}")
    endif()
endif()
