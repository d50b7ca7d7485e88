# Helpers shared by every area's tests, benchmarks and fuzz targets.
include(GoogleTest)

# zarvolt_runtime_dlls(target)
# Windows looks for a program's DLLs beside it first: SDL3.dll is copied next to each
# program of the Windows build, so the build folder runs as it is.
function(zarvolt_runtime_dlls target)
    if(WIN32)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:SDL3::SDL3> $<TARGET_FILE_DIR:${target}>)
    endif()
endfunction()

# zarvolt_test(name SOURCES ... LIBS ... [LABELS ...])
# A GoogleTest executable whose cases are registered with CTest one by one.
function(zarvolt_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    zarvolt_runtime_dlls(${name})
    set(mode POST_BUILD)
    if(CMAKE_CROSSCOMPILING)
        # Listing the cases runs the program through CMAKE_CROSSCOMPILING_EMULATOR: when
        # CTest starts, in the test run's environment, so the build itself never needs it.
        set(mode PRE_TEST)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE ${mode} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()

# zarvolt_bench(name SOURCES ... LIBS ...)
# A benchmark program (Google Benchmark); built with the tests, never run by CTest. Cross
# builds have none: figures are measured on the build machine.
function(zarvolt_bench name)
    if(CMAKE_CROSSCOMPILING)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# zarvolt_fuzz(name SOURCES ... LIBS ...)
# A libFuzzer target (LLVMFuzzerTestOneInput). With ZARVOLT_FUZZ it links libFuzzer;
# otherwise a small driver feeds it its seeds and seeded random inputs and CTest runs
# it, so the target is exercised in every build. Seeds: small valid inputs, one file
# each, in tests/corpus/<name>/ (scripts/test.sh gives them to libFuzzer).
function(zarvolt_fuzz name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
    zarvolt_runtime_dlls(${name})
    if(ZARVOLT_FUZZ)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        set_property(GLOBAL APPEND PROPERTY ZARVOLT_FUZZ_TARGETS ${name})
    else()
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz_driver.cpp)
        set(seeds ${PROJECT_SOURCE_DIR}/tests/corpus/${name})
        if(NOT IS_DIRECTORY ${seeds})
            message(FATAL_ERROR "fuzz target ${name} has no seeds: add small valid inputs, one file each, in tests/corpus/${name}/")
        endif()
        add_test(NAME ${name} COMMAND ${name} ${seeds})
        set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
    endif()
endfunction()

# Writes fuzz_targets.txt in the build folder: one fuzz target a line, name and program path,
# for the test script to build and run them all.
function(zarvolt_write_fuzz_list)
    get_property(targets GLOBAL PROPERTY ZARVOLT_FUZZ_TARGETS)
    set(lines "")
    foreach(target IN LISTS targets)
        string(APPEND lines "${target} $<TARGET_FILE:${target}>\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${lines}")
endfunction()
