# Helpers that give every subsystem the same shape.

# td_add_subsystem(<target> SOURCES ... [DEPENDS ...] [PUBLIC_LIBS ...])
# A static library whose headers are included as "<Folder>/<Header>.h"
# relative to Source/ (and Source/ itself).
function(td_add_subsystem target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/Source")
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    target_compile_options(${target} PRIVATE ${TD_WARNING_FLAGS} ${TD_FUZZ_INSTRUMENT_FLAGS})
endfunction()

# td_add_test(<name> LABEL <label> SOURCES ... LIBS ... [THREADS] [ALLOC_COUNTER])
# One GoogleTest binary; every test in it carries the label (and 'threads'
# when THREADS is given, which is what the ThreadSanitizer build runs).
function(td_add_test name)
    cmake_parse_arguments(ARG "THREADS;ALLOC_COUNTER" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(TD_THREADS_TESTS_ONLY AND NOT ARG_THREADS)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE td_test_main ${ARG_LIBS})
    if(ARG_ALLOC_COUNTER)
        target_link_libraries(${name} PRIVATE td_alloc_counter)
    endif()
    target_compile_options(${name} PRIVATE ${TD_WARNING_FLAGS})
    set(labels ${ARG_LABEL})
    if(ARG_THREADS)
        list(APPEND labels threads)
        add_dependencies(td_threads_tests ${name})
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT}
                   ENVIRONMENT "TD_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/Tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# td_add_benchmark(<name> SOURCES ... LIBS ...)
function(td_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main ${ARG_LIBS})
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
        # New inputs go to a folder in the build tree; the seeds in the repo
        # are only read.
        set(seeds "${PROJECT_SOURCE_DIR}/Fuzz/corpus/${name}")
        set(work "${PROJECT_BINARY_DIR}/Fuzz/${name}_corpus")
        file(MAKE_DIRECTORY "${work}")
        add_test(NAME ${name}.bounded
                 COMMAND ${name} -runs=${ARG_RUNS} -seed=1 -max_len=65536 -rss_limit_mb=4096 "${work}" "${seeds}")
        set_tests_properties(${name}.bounded PROPERTIES LABELS "${ARG_LABEL};fuzz" TIMEOUT 600
            ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/Tests/lsan.supp")
    endif()
endfunction()
