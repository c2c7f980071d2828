# orvik_module(NAME SOURCES_IN DIR... INCLUDES DIR... [LIBS ...] [PRIVATE_LIBS ...]): a static
# library of every .cpp in the listed source folders. LIBS are the layers its public headers build
# on; PRIVATE_LIBS (the system libraries it wraps) stay inside, so a layer above that includes
# one of their headers fails to build.
function(orvik_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES_IN;LIBS;PRIVATE_LIBS;INCLUDES" ${ARGN})
    set(sources)
    foreach(dir IN LISTS ARG_SOURCES_IN)
        file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# orvik_add_tests(DIR LIBS ...): one GoogleTest executable per *_test.cpp in DIR, linked with the
# layer it tests (LIBS) and nothing above it.
function(orvik_add_tests dir)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    foreach(test IN LISTS tests)
        get_filename_component(name ${test} NAME_WE)
        add_executable(${name} ${test})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} orvik_test_support GTest::gtest_main GTest::gmock)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endforeach()
endfunction()
