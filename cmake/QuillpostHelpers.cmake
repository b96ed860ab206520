# Shared build helpers for the components.

set(QUILLPOST_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
# g++ 12 pairs an inlined coroutine frame's sized delete with the wrong allocation function and warns about its
# own code (every Asio awaitable); the frames are allocated and freed by the same operators.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QUILLPOST_WARNINGS -Wno-mismatched-new-delete)
endif()

# quillpost_component(NAME <name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Declares the library quillpost_<name> (alias quillpost::<name>) with include/ as its public include folder.
function(quillpost_component)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target quillpost_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(quillpost::${ARG_NAME} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${QUILLPOST_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# quillpost_tests(NAME <name> SOURCES ... [DEPS ...] [TEST_PROPERTIES ...])
# One GoogleTest binary per component, registered with CTest test by test. TEST_PROPERTIES are added to every
# test's properties (a fixture that the whole binary needs, say).
function(quillpost_tests)
  if(NOT QUILLPOST_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;TEST_PROPERTIES" ${ARGN})
  set(target quillpost_${ARG_NAME}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${QUILLPOST_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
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
