# Helpers that give every subsystem the same shape.

# td_add_subsystem(<target> SOURCES ... [DEPENDS ...] [PUBLIC_LIBS ...])
# A static library whose headers are included as "<Folder>/<Header>.h"
# relative to Source/ (and Source/ itself).
function(td_add_subsystem target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    set(sources ${ARG_SOURCES})
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
        # A subsystem whose code has not landed yet still gives a library.
        set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/${target}_placeholder.cpp")
        file(WRITE "${placeholder}" "// ${target} has no sources yet\n")
        list(APPEND ARG_SOURCES "${placeholder}")
    endif()
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/Source")
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    target_compile_options(${target} PRIVATE ${TD_WARNING_FLAGS} ${TD_FUZZ_INSTRUMENT_FLAGS})
endfunction()

# td_add_test(<name> LABEL <label> SOURCES ... LIBS ... [THREADS] [ALLOC_COUNTER]
#             [DISPLAY] [TIMEOUT <seconds>])
# One GoogleTest binary; each of its tests is a ctest entry of its own with
# the label (and 'threads' when THREADS is given, which is what the
# ThreadSanitizer build runs) and TIMEOUT (600 s unless given), which is
# one test's limit. DISPLAY: the tests open windows, and each runs on an X
# server of its own (Tests/Support/on_display.sh).
function(td_add_test name)
    cmake_parse_arguments(ARG "THREADS;ALLOC_COUNTER;DISPLAY" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(TD_THREADS_TESTS_ONLY AND NOT ARG_THREADS)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE td_test_main ${ARG_LIBS})
    if(ARG_ALLOC_COUNTER)
        target_link_libraries(${name} PRIVATE td_alloc_counter)
    endif()
    target_compile_options(${name} PRIVATE ${TD_WARNING_FLAGS})
    # One label per test (ctest -L takes a regular expression): threaded
    # binaries are labelled "<subsystem>-threads", so "-L engine" and
    # "-L threads" both find them.
    set(label ${ARG_LABEL})
    if(ARG_THREADS)
        set(label "${ARG_LABEL}-threads")
        add_dependencies(td_threads_tests ${name})
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    # A minute before ctest stops a test that hangs, the test prints every
    # thread's stack itself (see Tests/Support/TestMain.cpp).
    math(EXPR watch "${ARG_TIMEOUT} - 60")
    target_compile_definitions(${name} PRIVATE TD_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(ARG_DISPLAY)
        # gtest_discover_tests runs the binary through this, for the list
        # of its tests and for each test.
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
            "sh;${PROJECT_SOURCE_DIR}/Tests/Support/on_display.sh")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "TD_TEST_WATCHDOG_SECONDS=${watch}")
endfunction()

# td_add_benchmark(<name> SOURCES ... LIBS ...)
function(td_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main ${ARG_LIBS})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/Benchmarks")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/Benchmarks")
    target_compile_options(${name} PRIVATE ${TD_WARNING_FLAGS})
    set_property(GLOBAL APPEND PROPERTY TD_BENCHMARKS ${name})
endfunction()

# td_add_fuzzer(<name> SOURCES ... LIBS ... [RUNS n])
# A libFuzzer binary; the test build also runs it over a bounded number of
# inputs as an ordinary test, labelled like its subsystem.
function(td_add_fuzzer name)
    cmake_parse_arguments(ARG "" "LABEL;RUNS" "SOURCES;LIBS" ${ARGN})
    if(NOT TD_IS_CLANG)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_compile_options(${name} PRIVATE ${TD_WARNING_FLAGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/Fuzz")
    set_property(GLOBAL APPEND PROPERTY TD_FUZZERS ${name})
    if(TD_BUILD_TESTS)
        if(NOT ARG_RUNS)
            set(ARG_RUNS 20000)
        endif()
        # Each run starts from the seeds in the repo alone (read only) and
        # writes what it finds to a fresh temporary folder, so runs repeat.
        set(seeds "${PROJECT_SOURCE_DIR}/Fuzz/corpus/${name}")
        add_test(NAME ${name}.bounded
                 COMMAND bash -c "work=$(mktemp -d) && trap 'rm -rf \"$work\"' EXIT && \"$0\" -runs=${ARG_RUNS} -seed=1 -max_len=65536 -rss_limit_mb=4096 \"$work\" \"$1\""
                         $<TARGET_FILE:${name}> "${seeds}")
        set_tests_properties(${name}.bounded PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 600
            ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/Tests/lsan.supp")
    endif()
endfunction()

# td_add_subsystem_tests(<label> LIBS ...)
# Test sources of a Tests/<Subsystem> folder, by file name:
#   *Test.cpp         one binary, test_<label>
#   *ThreadsTest.cpp  one binary each, also labelled 'threads' (built by the
#                     ThreadSanitizer configuration)
#   *AllocTest.cpp    one binary each, with the counting operator new
function(td_add_subsystem_tests label)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB all_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp")
    file(GLOB threads_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*ThreadsTest.cpp")
    file(GLOB alloc_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*AllocTest.cpp")
    file(GLOB helpers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Fixture*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*Fixture*.h")
    set(plain_tests ${all_tests})
    if(threads_tests)
        list(REMOVE_ITEM plain_tests ${threads_tests})
    endif()
    if(alloc_tests)
        list(REMOVE_ITEM plain_tests ${alloc_tests})
    endif()
    if(plain_tests)
        td_add_test(test_${label} LABEL ${label} SOURCES ${plain_tests} ${helpers} LIBS ${ARG_LIBS})
    endif()
    foreach(src IN LISTS threads_tests)
        get_filename_component(stem "${src}" NAME_WE)
        string(TOLOWER "${stem}" stem)
        td_add_test(test_${label}_${stem} LABEL ${label} THREADS SOURCES ${src} ${helpers} LIBS ${ARG_LIBS})
    endforeach()
    foreach(src IN LISTS alloc_tests)
        get_filename_component(stem "${src}" NAME_WE)
        string(TOLOWER "${stem}" stem)
        td_add_test(test_${label}_${stem} LABEL ${label} ALLOC_COUNTER SOURCES ${src} ${helpers} LIBS ${ARG_LIBS})
    endforeach()
endfunction()

# td_add_subsystem_benchmarks(<prefix> LIBS ...): every *Bench.cpp of the
# folder becomes bench_<prefix>_<stem>.
function(td_add_subsystem_benchmarks prefix)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB benches CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Bench.cpp")
    foreach(src IN LISTS benches)
        get_filename_component(stem "${src}" NAME_WE)
        string(TOLOWER "${stem}" stem)
        td_add_benchmark(bench_${prefix}_${stem} SOURCES ${src} LIBS ${ARG_LIBS})
    endforeach()
endfunction()
