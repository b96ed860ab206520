# Shared build helpers for the components.

set(QUILLPOST_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)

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
  target_compile_options(${target} PRIVATE ${QUILLPOST_WARNINGS})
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
