# Helpers shared by every area's tests, benchmarks and fuzz targets.
include(GoogleTest)

# zarvolt_test(name SOURCES ... LIBS ... [LABELS ...])
# A GoogleTest executable whose cases are registered with CTest one by one.
function(zarvolt_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    if(CMAKE_CROSSCOMPILING)
        # Listing the cases would run the program at build time; the cross build registers
        # each program whole, run through CMAKE_CROSSCOMPILING_EMULATOR.
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
    endif()
endfunction()

# zarvolt_bench(name SOURCES ... LIBS ...)
# A benchmark program (Google Benchmark); built with the tests, never run by CTest.
function(zarvolt_bench name)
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
    if(ZARVOLT_FUZZ)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        set_property(GLOBAL APPEND PROPERTY ZARVOLT_FUZZ_TARGETS ${name})
    else()
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz_driver.cpp)
        set(seeds ${PROJECT_SOURCE_DIR}/tests/corpus/${name})
        if(NOT IS_DIRECTORY ${seeds})
            set(seeds "") # a new target without seeds yet: random inputs only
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
