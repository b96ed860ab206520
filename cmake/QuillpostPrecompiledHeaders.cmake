# Precompiled headers. Most of the compile time of a translation unit here goes into parsing the same headers
# again: the standard library (some 80,000 lines in C++23 mode), the records' JSON machinery, GoogleTest (another
# 90,000) and, for the coroutine runtime, Boost.Asio (120,000). Each target parses the sets its sources share once.
#
# quillpost_precompile_headers(<target> [<set>...])
#   Precompiles the standard library and the records for <target>, and the named sets besides:
#     gtest  GoogleTest (test binaries get it without asking)
#     asio   the coroutine runtime's Boost.Asio headers
#     gmime  GMime and GLib
#   A new component asks for its sets in the PCH argument of quillpost_component/quillpost_tests.
#
# The headers are named in angle brackets only, so that the generated cmake_pch.hxx is the same text in every
# checkout and ccache (whose base dir is the source tree) serves a fresh clone in another folder from the cache:
# the precompiled header is then restored byte for byte, and the objects that hash it hit as well.
# The precompiled headers are forced in: a source still includes what it uses, so that it builds without them
# (QUILLPOST_PRECOMPILED_HEADERS=OFF, or the clang lock check, which parses sources on their own).

# Off by default: measured with g++ 12 on a cold build of 71 units (ipc, local, mime, vcard), the precompiled
# headers cost more than they save (user+sys 808 s without, 1008 s with; system time 103 s -> 251 s). Most of a
# unit's time here is template instantiation and code generation (the records' JSON walks, coroutine frames,
# GoogleTest), which a precompiled header does not save, while every unit maps a 95-165 MB header image. Turn it
# on to measure again when the sets or the compiler change.
option(QUILLPOST_PRECOMPILED_HEADERS "Precompile the headers each target's sources share" OFF)

set(QUILLPOST_PCH_std
  <algorithm> <array> <chrono> <cstddef> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <span> <string> <string_view> <utility> <variant> <vector>)
# Boost.Describe and the generic reader and writer that every record goes through.
set(QUILLPOST_PCH_records <quillpost/contracts/json/encoding.hpp>)
set(QUILLPOST_PCH_gtest <gtest/gtest.h>)
set(QUILLPOST_PCH_asio
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/experimental/concurrent_channel.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp>)
set(QUILLPOST_PCH_gmime <gmime/gmime.h>)

function(quillpost_precompile_headers target)
  if(NOT QUILLPOST_PRECOMPILED_HEADERS)
    return()
  endif()
  set(headers ${QUILLPOST_PCH_std} ${QUILLPOST_PCH_records})
  foreach(set ${ARGN})
    if(NOT DEFINED QUILLPOST_PCH_${set})
      message(FATAL_ERROR "quillpost_precompile_headers(${target}): no header set named '${set}'")
    endif()
    list(APPEND headers ${QUILLPOST_PCH_${set}})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  target_precompile_headers(${target} PRIVATE ${headers})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # With ccache, GCC must name the precompiled header in its preprocessed output for ccache to hash it.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endfunction()
