# The fuzzing build: clang with libFuzzer's coverage instrumentation, AddressSanitizer and
# UndefinedBehaviorSanitizer on every library; fuzz/ links the fuzzer's driver.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVIK_FUZZ needs clang (libFuzzer): use the fuzz preset")
endif()

# libstdc++ 12 keeps <expected> from clang 14; fuzz/compat then supplies it.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <expected>
int main() { std::expected<int, int> e; return *e; }" ORVIK_HAS_STD_EXPECTED)
if(NOT ORVIK_HAS_STD_EXPECTED)
    message(STATUS "std::expected from fuzz/compat")
    include_directories(BEFORE SYSTEM ${CMAKE_SOURCE_DIR}/fuzz/compat)
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
