# Shared helpers for declaring libraries, tests, benchmarks and fuzz targets so
# that every module gets the same warnings, sanitizer flags and test wiring.

option(TORVELANE_PCH "Precompile the standard library, test and benchmark headers once per target" ON)
option(TORVELANE_UNITY "Compile each target's sources in batches, one translation unit per batch" ON)
set(TORVELANE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per translation unit of a unity build")

# Most of a source's compile is not its own code: the project headers it
# parses and the inline and template code it instantiates and generates again
# (the engine's command variants, the JSON layer, GoogleTest's machinery), which
# a batch does once for all its sources. Every target created from here on
# (libraries, tests, test peers, benchmarks, programs) is built that way. A
# source that cannot share a translation unit with the others of its target
# (two helpers of one name in anonymous namespaces) is compiled on its own:
#   set_source_files_properties(<source>... PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# TORVELANE_UNITY=OFF builds source by source, which also shows a source that
# leans on an include of the one before it in its batch.
set(CMAKE_UNITY_BUILD ${TORVELANE_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TORVELANE_UNITY_BATCH_SIZE})

find_program(TORVELANE_CCACHE ccache)
if(TORVELANE_CCACHE)
  if(TORVELANE_PCH)
    # ccache compiles anything that uses a precompiled header uncached unless
    # told to ignore what it cannot see through one (the header's macros, the
    # time macros); set here, a build by hand is cached as well as CI's.
    set(torvelane_sloppiness "$ENV{CCACHE_SLOPPINESS}")
    string(REPLACE " " "," torvelane_sloppiness "${torvelane_sloppiness}")
    string(REGEX REPLACE "^,+|,+$" "" torvelane_sloppiness "${torvelane_sloppiness},pch_defines,time_macros")
    set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=${torvelane_sloppiness} ${TORVELANE_CCACHE})
  else()
    set(CMAKE_C_COMPILER_LAUNCHER ${TORVELANE_CCACHE})
  endif()
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

# Records the processor seconds of every compile and link in
# <build>/cpu-times.log, which scripts/build-times reads instead of ninja's
# wall times (those grow with whatever else the machine runs).
option(TORVELANE_CPU_TIMES "Record the processor seconds of each compile and link" OFF)
if(TORVELANE_CPU_TIMES)
  set(torvelane_cpu_time ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/cpu-time ${CMAKE_BINARY_DIR}/cpu-times.log)
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${torvelane_cpu_time} ${CMAKE_${lang}_COMPILER_LAUNCHER})
    set(CMAKE_${lang}_LINKER_LAUNCHER ${torvelane_cpu_time})
  endforeach()
endif()

# Line tables alone keep file:line in backtraces and sanitizer reports, and
# cut a fifth to a third of the compile time of the test sources and most of what the
# linker reads; the test command uses them, a developer's build keeps full
# debug information unless told otherwise.
if(TORVELANE_DEBUG_INFO STREQUAL "lines")
  foreach(lang C CXX)
    foreach(config DEBUG RELWITHDEBINFO)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
    endforeach()
  endforeach()
elseif(NOT TORVELANE_DEBUG_INFO STREQUAL "" AND NOT TORVELANE_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "TORVELANE_DEBUG_INFO must be full or lines, not '${TORVELANE_DEBUG_INFO}'")
endif()

# lld links the test executables about three times faster than the default
# linker; fall back to it where lld is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" TORVELANE_HAVE_LLD)
if(TORVELANE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_library(torvelane_warnings INTERFACE)
target_compile_options(torvelane_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(TORVELANE_WERROR)
  target_compile_options(torvelane_warnings INTERFACE -Werror)
endif()
if(TORVELANE_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # gcc takes a source included by its batch for a header and warns about each
  # of its classes that holds a type of the source's anonymous namespace; a
  # build with TORVELANE_UNITY=OFF still checks real headers for that.
  target_compile_options(torvelane_warnings INTERFACE -Wno-subobject-linkage)
endif()

if(TORVELANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TORVELANE_FUZZ needs clang")
  endif()
  # Libraries get coverage instrumentation; only fuzz executables link libFuzzer's main.
  # The sanitizer preset is such a build too, so the libraries are compiled
  # once for its tests and the fuzz targets alike (a separate fuzz build cost
  # CI a third compile of most of the tree).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # What the fuzz build preset builds: the fuzz executables and the libraries
  # they link, not every library of the tree.
  add_custom_target(torvelane_fuzzers)
endif()


# The standard headers most sources include. Parsing them took a second or
# two of every source's compile; a target with a few sources parses them once
# into a precompiled header instead.
set(TORVELANE_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstring> <functional> <limits>
  <map> <memory> <mutex> <optional> <span> <string> <string_view> <thread> <utility> <variant> <vector>)

# torvelane_precompile(<target> [<header>...])
# Gives <target> a precompiled header of TORVELANE_PCH_STD and the <...>
# headers named, when it has enough sources to repay building it. Only system
# headers belong there: the header CMake generates marks itself as one, which
# would silence warnings in the project's own. Every source still includes
# what it uses; TORVELANE_PCH=OFF builds without the header.
function(torvelane_precompile target)
  # Clang only: its headers are about 25 MB a target, gcc's 90-160 MB (several
  # gigabytes for the tree, more than the CI cache holds), and gcc 12 raises
  # false array-bounds warnings in sources compiled against them. The
  # sanitizer build, the larger of the two, is clang's.
  if(NOT TORVELANE_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  # Decided once the folder's CMakeLists has run: which sources stay out of
  # the unity batches is set after the target is declared.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL torvelane_precompile_now [[${target}]] ${ARGN})")
endfunction()

function(torvelane_precompile_now target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  # The translation units the compiler sees: in a unity build, the batches
  # and each source kept out of them.
  set(count 0)
  set(batched 0)
  foreach(source ${sources})
    get_source_file_property(apart ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(TORVELANE_UNITY AND NOT apart)
      math(EXPR batched "${batched} + 1")
    else()
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  math(EXPR count "${count} + (${batched} + ${TORVELANE_UNITY_BATCH_SIZE} - 1) / ${TORVELANE_UNITY_BATCH_SIZE}")
  # Building the header costs about what two translation units save.
  if(count LESS 3)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${TORVELANE_PCH_STD} ${ARGN})
  # ccache reuses what was compiled against clang's precompiled header only
  # when the header does not record its inputs' modification times.
  target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
endfunction()

# torvelane_test_code(<target>)
# Test executables and the test tree's peers and fakes are compiled with
# TORVELANE_TEST_CXX_FLAGS: the sanitizer preset builds them unoptimised and
# without coverage instrumentation, which costs the tests little and halves
# their compile time.
function(torvelane_test_code target)
  # The cache holds the flags as one string; the compiler needs them one by one.
  separate_arguments(test_cxx_flags UNIX_COMMAND "${TORVELANE_TEST_CXX_FLAGS}")
  target_compile_options(${target} PRIVATE ${test_cxx_flags})
endfunction()

# torvelane_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Declares target torvelane_<name> (alias torvelane::<name>) with include/ public.
function(torvelane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(torvelane_${name} STATIC ${ARG_SOURCES})
    target_include_directories(torvelane_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                                 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(torvelane_${name} PUBLIC ${ARG_DEPS} PRIVATE torvelane_warnings ${ARG_PRIVATE_DEPS})
    torvelane_precompile(torvelane_${name})
  else()
    add_library(torvelane_${name} INTERFACE)
    target_include_directories(torvelane_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(torvelane_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(torvelane::${name} ALIAS torvelane_${name})
endfunction()

# torvelane_tests(<name> SOURCES ... [DEPS ...] [LABELS ...] [ENVIRONMENT ...])
# One GoogleTest executable per library, registered with CTest as one test.
function(torvelane_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT TORVELANE_TESTS)
    return()
  endif()
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE torvelane_warnings ${ARG_DEPS} torvelane_test_support GTest::gmock
                                              GTest::gtest_main)
  torvelane_test_code(${name}_tests)
  torvelane_precompile(${name}_tests <gmock/gmock.h> <gtest/gtest.h>)
  # One CTest entry per executable: starting a process per case cost more than
  # the cases themselves (a sanitized executable that opens a GL context or a
  # bus takes most of a second to start), and every executable also passes as
  # one process. GoogleTest's own output names each failing case.
  add_test(NAME ${name} COMMAND ${name}_tests --gtest_color=no)
  set_tests_properties(${name} PROPERTIES LABELS "unit;${ARG_LABELS}" ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# torvelane_bench(<name> SOURCES ... [DEPS ...])
# Benchmarks are built where TORVELANE_BENCH is on (the release preset; the
# sanitizer and fuzz presets leave them out, their figures mean nothing there)
# and run once in CI with a tiny minimum time so they cannot rot; their figures
# are read by people, not by CI.
function(torvelane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(TORVELANE_FUZZ OR NOT TORVELANE_BENCH)
    return()
  endif()
  add_executable(${name}_bench ${ARG_SOURCES})
  target_link_libraries(${name}_bench PRIVATE torvelane_warnings ${ARG_DEPS} benchmark::benchmark_main)
  torvelane_precompile(${name}_bench <benchmark/benchmark.h>)
  add_test(NAME ${name}.bench_smoke COMMAND ${name}_bench --benchmark_min_time=0.001)
  # Benchmarks read TORVELANE_BENCH_SMOKE to run on small inputs here. A
  # benchmark that stops with SkipWithError still exits 0, so the reporter's
  # error line is what fails the entry.
  set_tests_properties(${name}.bench_smoke PROPERTIES LABELS "bench" ENVIRONMENT "TORVELANE_BENCH_SMOKE=1"
                       FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
endfunction()

# torvelane_fuzz(<name> SOURCES ... [DEPS ...])
# The seed corpus lives in fuzz/corpus/<name>/ beside the target. With
# TORVELANE_FUZZ the target links libFuzzer and is listed for scripts/fuzz;
# otherwise it links a small driver that replays the corpus as a test, so every
# build exercises the target.
function(torvelane_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  # A replay is a test: a build without tests (the test command's release
  # build, whose corpora the sanitizer build's fuzz run replays first) leaves
  # the replay driver out.
  if(NOT TORVELANE_FUZZ AND NOT TORVELANE_TESTS)
    return()
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  add_executable(${name}_fuzz ${ARG_SOURCES})
  target_link_libraries(${name}_fuzz PRIVATE torvelane_warnings ${ARG_DEPS})
  if(TORVELANE_FUZZ)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    add_dependencies(torvelane_fuzzers ${name}_fuzz)
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzz|${corpus}\n")
  else()
    target_link_libraries(${name}_fuzz PRIVATE torvelane_fuzz_replay)
    add_test(NAME ${name}.fuzz_corpus COMMAND ${name}_fuzz ${corpus})
    set_tests_properties(${name}.fuzz_corpus PROPERTIES LABELS "fuzz")
  endif()
endfunction()

if(NOT TORVELANE_FUZZ AND TORVELANE_BENCH)
  # An object library, so the replaced allocator is linked whole even though
  # nothing names the operators themselves.
  add_library(torvelane_alloc_counter OBJECT ${CMAKE_CURRENT_LIST_DIR}/../tools/alloc_counter/alloc_counter.cpp)
  target_include_directories(torvelane_alloc_counter PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../tools/alloc_counter)
  target_link_libraries(torvelane_alloc_counter PRIVATE torvelane_warnings)
endif()

# Helpers every test executable may use (tools/test_support).
add_library(torvelane_test_support INTERFACE)
target_include_directories(torvelane_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../tools/test_support/include)

if(NOT TORVELANE_FUZZ)
  add_library(torvelane_fuzz_replay STATIC ${CMAKE_CURRENT_LIST_DIR}/../tools/fuzz_replay/replay_main.cpp)
  target_link_libraries(torvelane_fuzz_replay PRIVATE torvelane_warnings)
else()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "")
endif()
