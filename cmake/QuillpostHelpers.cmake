# Shared build helpers for the components.

set(QUILLPOST_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
# g++ 12 pairs an inlined coroutine frame's sized delete with the wrong allocation function and warns about its
# own code (every Asio awaitable); the frames are allocated and freed by the same operators.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QUILLPOST_WARNINGS -Wno-mismatched-new-delete)
  # In a unity batch every source is an included file, and g++ 12 warns for each class there with a member of a
  # file-local type, as if a header shared it; the batches share nothing of the kind.
  list(APPEND QUILLPOST_WARNINGS -Wno-subobject-linkage)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/QuillpostPrecompiledHeaders.cmake)

# Unity builds: each target's sources are compiled a batch at a time, one translation unit per batch, so that the
# headers, the inline functions and the template instantiations they share (the records' JSON walks, coroutine
# frames, GoogleTest's machinery) are parsed and generated once per batch instead of once per file.
# Names at namespace scope in a source file (anonymous namespaces included) share one unit with the other files of
# its target: give file-local helpers names of their own (a test file's helpers can go into a namespace named after
# the file), and name a file that cannot join in the UNITY_EXCLUDE argument of quillpost_component/quillpost_tests.
# Every test binary is built so, and every library whose quillpost_component call says UNITY (all of them now; the
# files that still repeat another file's helper names, such as `fail`, are listed with those names).
#
# The batch files are written here rather than by CMake's UNITY_BUILD, which includes the sources by absolute
# path: that path would reach the preprocessed text, and ccache (whose base dir is the source tree) could no longer
# serve a fresh clone in another folder from the cache. Ours include them by a path relative to the batch file.
option(QUILLPOST_UNITY_BUILD "Compile each target's sources in batches" ON)
# Every library in batches, whatever its quillpost_component call says and its excluded files too: shows what keeps
# a file out (with a large QUILLPOST_UNITY_BATCH_SIZE, every clash at once).
option(QUILLPOST_UNITY_LIBRARIES "Compile every library's sources in batches" OFF)
set(QUILLPOST_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
# A test binary's batches are larger: its sources share GoogleTest, the fixtures and most of the component's headers
# and templates, which a batch parses and generates once. With g++ 12, two batches of eight of the core's tests
# took 55 CPU-seconds and one of sixteen 43; all the test binaries' objects took 1,625 s in batches of eight, 1,419
# in batches of sixteen and 1,150 in batches of thirty-two (cold, -j 4, a g++ of at most 2.2 GB).
set(QUILLPOST_UNITY_TEST_BATCH_SIZE 32 CACHE STRING "Sources per unity batch of a test binary")

# quillpost_unity_sources(<out-var> <target> SOURCES ... [EXCLUDE ...] [BATCH_SIZE <n>])
# Sets <out-var> to what <target> compiles: its batch files, and the sources that stay on their own (the excluded
# ones, those outside the source tree, and whatever is not C++). BATCH_SIZE defaults to QUILLPOST_UNITY_BATCH_SIZE.
function(quillpost_unity_sources out target)
  cmake_parse_arguments(ARG "" "BATCH_SIZE" "SOURCES;EXCLUDE" ${ARGN})
  if(NOT ARG_BATCH_SIZE)
    set(ARG_BATCH_SIZE ${QUILLPOST_UNITY_BATCH_SIZE})
  endif()
  if(NOT QUILLPOST_UNITY_BUILD)
    set(${out} ${ARG_SOURCES} PARENT_SCOPE)
    return()
  endif()
  set(excluded)
  foreach(source ${ARG_EXCLUDE})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND excluded ${source})
  endforeach()
  set(alone)
  set(batched)
  foreach(source ${ARG_SOURCES})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    # Generated sources stay on their own: a batch that included one would not wait for it to be generated.
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE in_tree)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE generated)
    if(path MATCHES "\\.cpp$" AND in_tree AND NOT generated AND NOT path IN_LIST excluded)
      list(APPEND batched ${path})
    else()
      list(APPEND alone ${source})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    set(${out} ${ARG_SOURCES} PARENT_SCOPE)
    return()
  endif()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
  set(files)
  set(index 0)
  set(text "")
  set(in_batch 0)
  set(left ${count})
  foreach(path ${batched})
    file(RELATIVE_PATH relative ${folder} ${path})
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    math(EXPR left "${left} - 1")
    if(in_batch EQUAL ARG_BATCH_SIZE OR left EQUAL 0)
      set(file ${folder}/batch_${index}.cpp)
      set(content "// Generated by quillpost_unity_sources (cmake/QuillpostHelpers.cmake); do not edit.\n${text}")
      # Rewritten only when it changes, so that a reconfiguration alone rebuilds nothing.
      set(old "")
      if(EXISTS ${file})
        file(READ ${file} old)
      endif()
      if(NOT old STREQUAL content)
        file(WRITE ${file} "${content}")
      endif()
      list(APPEND files ${file})
      math(EXPR index "${index} + 1")
      set(text "")
      set(in_batch 0)
    endif()
  endforeach()
  # Batch files left from a configuration with more sources would only confuse a reader of the build folder.
  file(GLOB stale ${folder}/batch_*.cpp)
  list(REMOVE_ITEM stale ${files})
  if(stale)
    file(REMOVE ${stale})
  endif()
  set(${out} ${files} ${alone} PARENT_SCOPE)
endfunction()

# quillpost_component(NAME <name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [PCH <set>...] [UNITY [UNITY_EXCLUDE ...]])
# Declares the library quillpost_<name> (alias quillpost::<name>) with include/ as its public include folder.
# PCH names the heavy header sets its sources share beyond the standard library and the records (see
# QuillpostPrecompiledHeaders.cmake): asio, gmime.
function(quillpost_component)
  cmake_parse_arguments(ARG "UNITY" "NAME" "SOURCES;DEPS;PRIVATE_DEPS;PCH;UNITY_EXCLUDE" ${ARGN})
  set(target quillpost_${ARG_NAME})
  set(sources ${ARG_SOURCES})
  if(QUILLPOST_UNITY_LIBRARIES)
    quillpost_unity_sources(sources ${target} SOURCES ${ARG_SOURCES})
  elseif(ARG_UNITY)
    quillpost_unity_sources(sources ${target} SOURCES ${ARG_SOURCES} EXCLUDE ${ARG_UNITY_EXCLUDE})
  endif()
  add_library(${target} STATIC ${sources})
  add_library(quillpost::${ARG_NAME} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${QUILLPOST_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  quillpost_precompile_headers(${target} ${ARG_PCH})
endfunction()

# quillpost_tests(NAME <name> SOURCES ... [DEPS ...] [TEST_PROPERTIES ...] [PCH <set>...] [UNITY_EXCLUDE ...])
# One GoogleTest binary per component, registered with CTest test by test. TEST_PROPERTIES are added to every
# test's properties (a fixture that the whole binary needs, say). PCH as for quillpost_component; GoogleTest is
# always precompiled.
function(quillpost_tests)
  if(NOT QUILLPOST_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;TEST_PROPERTIES;PCH;UNITY_EXCLUDE" ${ARGN})
  set(target quillpost_${ARG_NAME}_tests)
  quillpost_unity_sources(sources ${target} SOURCES ${ARG_SOURCES} EXCLUDE ${ARG_UNITY_EXCLUDE}
                          BATCH_SIZE ${QUILLPOST_UNITY_TEST_BATCH_SIZE})
  add_executable(${target} ${sources})
  # Test code is compiled for debugging, not speed: at -O2 the code generation of the test units' template-heavy
  # bodies (records written and read, coroutines, GoogleTest's macros) took two thirds of their compile time; -Og
  # takes about a third less in all. The libraries under test keep the build type's optimisation.
  target_compile_options(${target} PRIVATE ${QUILLPOST_WARNINGS} $<$<CONFIG:Develop,RelWithDebInfo,Release>:-Og>)
  # The tests' support library (quillpost/testing/) serves every test binary: the peers' state files among others.
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} quillpost::testing GTest::gtest GTest::gmock GTest::gtest_main)
  quillpost_precompile_headers(${target} gtest ${ARG_PCH})
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${ARG_TEST_PROPERTIES})
endfunction()

# quillpost_window_tests(<test>...)
# The tests that drive the real program's window (a web view under an X server of their own) run one at a time,
# each with half of the processors CTest may use kept for it (QUILLPOST_WINDOW_TEST_PROCESSORS, counted where the
# build is configured: `nproc` follows the CPU affinity, as `make test`'s job count does). Beside the whole suite
# their waits for the page ran out now and then; running them beside nothing at all left one of two processors idle
# for most of a quarter of an hour, as the program waits for its page and its servers far more than it computes.
# Tests that do not exist in this configuration are passed over.
execute_process(COMMAND nproc OUTPUT_VARIABLE quillpost_processors OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE quillpost_nproc_failed ERROR_QUIET)
if(quillpost_nproc_failed OR NOT quillpost_processors MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT quillpost_processors QUERY NUMBER_OF_LOGICAL_CORES)
endif()
math(EXPR quillpost_half_of_the_processors "(${quillpost_processors} + 1) / 2")
# Counted again at every configuration (a build folder configured on one machine may be tested on a smaller one);
# -DQUILLPOST_WINDOW_TEST_PROCESSORS=<n> sets it.
if(NOT DEFINED QUILLPOST_WINDOW_TEST_PROCESSORS)
  set(QUILLPOST_WINDOW_TEST_PROCESSORS ${quillpost_half_of_the_processors})
endif()
function(quillpost_window_tests)
  foreach(test ${ARGN})
    if(TEST ${test})
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK quillpost_window_tests
                                              PROCESSORS ${QUILLPOST_WINDOW_TEST_PROCESSORS})
    endif()
  endforeach()
endfunction()

# quillpost_benchmark(NAME <name> SOURCES ... [DEPS ...])
# A Google Benchmark program; built only when the library is present, never run by CTest.
function(quillpost_benchmark)
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(bench_${ARG_NAME} PRIVATE ${QUILLPOST_WARNINGS})
  target_link_libraries(bench_${ARG_NAME} PRIVATE ${ARG_DEPS} quillpost::testing benchmark::benchmark
                                                  benchmark::benchmark_main)
  # The helpers every benchmark may share (resident_memory.hpp).
  target_include_directories(bench_${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# quillpost_fuzz_targets(NAME <name> LIBRARY <target> SOURCES ... [DEPS ...] [INCLUDES ...])
# One program per fuzz/*.cpp of the component, each run over its seed corpus (fuzz/corpus/<target>/, and
# fuzz/corpus/common/ when present) by CTest. With clang the targets are libFuzzer programs that compile the
# component's SOURCES themselves, so that the code under test carries the coverage instrumentation and the
# sanitizers, and the test fuzzes for a few seconds from the seeds; with other compilers they are plain programs
# that link the component's LIBRARY and run each seed once. Both link DEPS.
function(quillpost_fuzz_targets)
  if(NOT QUILLPOST_BUILD_TESTS OR NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;LIBRARY" "SOURCES;DEPS;INCLUDES" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(fuzzer ${fuzzers})
    get_filename_component(fuzz_name ${fuzzer} NAME_WE)
    set(target quillpost_${ARG_NAME}_${fuzz_name})
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${fuzz_name})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/common)
      list(APPEND seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/common)
    endif()
    if(CMAKE_CXX_COMPILER_ID MATCHES Clang)
      add_executable(${target} ${fuzzer} ${ARG_SOURCES})
      target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_libraries(${target} PRIVATE ${ARG_DEPS})
      # New inputs go to a folder of the build, never into the seeds of the source tree.
      set(found ${CMAKE_CURRENT_BINARY_DIR}/fuzz-found/${fuzz_name})
      file(MAKE_DIRECTORY ${found})
      add_test(NAME ${ARG_NAME}.fuzz.${fuzz_name}
        COMMAND ${target} -max_total_time=20 -timeout=20 -rss_limit_mb=4096 ${found} ${seeds})
    else()
      add_executable(${target} ${fuzzer} ${PROJECT_SOURCE_DIR}/cmake/fuzz/seed_runner.cpp)
      target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
      target_compile_options(${target} PRIVATE ${QUILLPOST_WARNINGS})
      target_link_libraries(${target} PRIVATE ${ARG_LIBRARY} ${ARG_DEPS})
      add_test(NAME ${ARG_NAME}.fuzz.${fuzz_name} COMMAND ${target} ${seeds})
    endif()
    set_tests_properties(${ARG_NAME}.fuzz.${fuzz_name} PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()
