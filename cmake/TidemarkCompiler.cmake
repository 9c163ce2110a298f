# Compiler set-up shared by every target: ccache, warnings, sanitizers.

find_program(TD_CCACHE ccache)
if(TD_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${TD_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${TD_CCACHE}")
endif()

set(TD_IS_CLANG OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(TD_IS_CLANG ON)
endif()

# Warning flags for our own code only (JUCE keeps its own).
set(TD_WARNING_FLAGS -Wall -Wextra)

if(TD_SANITIZERS)
    string(REPLACE ";" "," _td_san "${TD_SANITIZERS}")
    add_compile_options(-fsanitize=${_td_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${_td_san})
    if("undefined" IN_LIST TD_SANITIZERS AND TD_IS_CLANG)
        # vptr checks trip over JUCE's hidden-visibility classes across DSOs.
        add_compile_options(-fno-sanitize=vptr)
    endif()
endif()

# Coverage instrumentation for our own code in the fuzzer build.
set(TD_FUZZ_INSTRUMENT_FLAGS "")
if(TD_BUILD_FUZZERS AND TD_IS_CLANG)
    set(TD_FUZZ_INSTRUMENT_FLAGS -fsanitize=fuzzer-no-link)
endif()
