# Shared build helpers for the components.

set(QUILLPOST_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
# g++ 12 pairs an inlined coroutine frame's sized delete with the wrong allocation function and warns about its
# own code (every Asio awaitable); the frames are allocated and freed by the same operators.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QUILLPOST_WARNINGS -Wno-mismatched-new-delete)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/QuillpostPrecompiledHeaders.cmake)

# quillpost_component(NAME <name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [PCH <set>...])
# Declares the library quillpost_<name> (alias quillpost::<name>) with include/ as its public include folder.
# PCH names the heavy header sets its sources share beyond the standard library and the records (see
# QuillpostPrecompiledHeaders.cmake): asio, gmime.
function(quillpost_component)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  set(target quillpost_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(quillpost::${ARG_NAME} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${QUILLPOST_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  quillpost_precompile_headers(${target} ${ARG_PCH})
endfunction()

# quillpost_tests(NAME <name> SOURCES ... [DEPS ...] [TEST_PROPERTIES ...] [PCH <set>...])
# One GoogleTest binary per component, registered with CTest test by test. TEST_PROPERTIES are added to every
# test's properties (a fixture that the whole binary needs, say). PCH as for quillpost_component; GoogleTest is
# always precompiled.
function(quillpost_tests)
  if(NOT QUILLPOST_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;TEST_PROPERTIES;PCH" ${ARGN})
  set(target quillpost_${ARG_NAME}_tests)
  add_executable(${target} ${ARG_SOURCES})
  # Test code is compiled for debugging, not speed: at -O2 the code generation of the test units' template-heavy
  # bodies (records written and read, coroutines, GoogleTest's macros) took two thirds of their compile time; -Og
  # takes about a third less in all. The libraries under test keep the build type's optimisation.
  target_compile_options(${target} PRIVATE ${QUILLPOST_WARNINGS} $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  quillpost_precompile_headers(${target} gtest ${ARG_PCH})
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${ARG_TEST_PROPERTIES})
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
  target_link_libraries(bench_${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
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
