# Shared target helpers: one static library per area, one test binary per area.

add_library(quorvane_warnings INTERFACE)
target_compile_options(quorvane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast
    -Wcast-qual -Wformat=2 -Wimplicit-fallthrough -Wconversion -Wsign-conversion
    -Werror=switch -Werror=return-type
    "$<$<CXX_COMPILER_ID:GNU>:-Wduplicated-cond;-Wlogical-op>"
    $<$<BOOL:${QUORVANE_WERROR}>:-Werror>)

# A fuzzing build instruments every library for coverage and the sanitizers, so the fuzzers see
# the code they test; only the *_fuzzer executables link libFuzzer itself.
if(QUORVANE_FUZZ)
    set(QUORVANE_SANITIZE "fuzzer-no-link,address,undefined")
endif()

# Clang 16 in C++20 finds Beast's ssl_stream friend async_teardown and its definition ambiguous
# when their completion token parameter is a concept (LLVM issue 60749, Beast issue 2648): the
# WebSocket close and read of the relay connection do not compile. Asio's token concepts only
# check the handlers' signatures, so they are left out for that compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
    add_compile_definitions(BOOST_ASIO_DISABLE_CONCEPTS)
endif()

if(QUORVANE_SANITIZE)
    add_compile_options(-fsanitize=${QUORVANE_SANITIZE} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${QUORVANE_SANITIZE})
endif()

# A faster linker where one is named (the ci preset: lld): the sanitized test binaries each link
# most of the agent. Set in the linker flags themselves, so that the link checks of the tree
# (check_linker_flag) ask the linker that links.
if(QUORVANE_LINKER)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=${QUORVANE_LINKER}" QUORVANE_LINKER_${QUORVANE_LINKER}_WORKS)
    if(QUORVANE_LINKER_${QUORVANE_LINKER}_WORKS)
        string(APPEND CMAKE_EXE_LINKER_FLAGS " -fuse-ld=${QUORVANE_LINKER}")
        string(APPEND CMAKE_SHARED_LINKER_FLAGS " -fuse-ld=${QUORVANE_LINKER}")
    else()
        message(WARNING "QUORVANE_LINKER: -fuse-ld=${QUORVANE_LINKER} does not link here "
                        "(./dev installs lld); the compiler's own linker links instead")
    endif()
endif()

# Unity batches (CMAKE_UNITY_BUILD, the ci preset) compile a target's sources a few at a time as
# one unit, so the Asio, Beast and JSON templates they share are instantiated and compiled once
# per batch. GCC takes the sources included into a batch for headers and warns of every type of
# an anonymous namespace that a template's instance holds, which in a source is as it should be.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(quorvane_warnings INTERFACE -Wno-subobject-linkage)
endif()
# A batch includes its sources by their absolute paths, and so __FILE__ (asserts, gtest's
# messages) would name the clone's folder, and ccache would miss in every other clone (it makes
# the paths on a command line relative, CCACHE_BASEDIR in ./dev, but not those): they are named
# from the top of the tree instead.
if(CMAKE_UNITY_BUILD)
    target_compile_options(quorvane_warnings INTERFACE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
endif()

# Precompiled headers (QUORVANE_PRECOMPILED_HEADERS, the ci preset): the third-party headers most
# sources include, compiled once for the whole build (each set by a target of its own) and reused
# by every target that quorvane_precompiled_headers() names. The project's own headers are never in
# them, so an edit of one recompiles only the sources that include it. The release and fuzz
# presets build without them and without unity batches, so that a source which leaves out an
# include it needs still fails to compile there.
set(QUORVANE_PRECOMPILED_LIBRARY_HEADERS
    <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
    <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/io_context.hpp>
    <boost/asio/ip/tcp.hpp> <boost/asio/local/stream_protocol.hpp> <boost/asio/post.hpp>
    <boost/asio/redirect_error.hpp> <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp>
    <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp> <boost/beast/core.hpp>
    <boost/beast/http.hpp> <boost/json.hpp> <boost/system/result.hpp> <fmt/format.h>)
set(QUORVANE_PRECOMPILED_TESTS_HEADERS ${QUORVANE_PRECOMPILED_LIBRARY_HEADERS} <gtest/gtest.h>)

# quorvane_precompiled_headers(<target>...): the targets compile with the precompiled headers.
# Which set each takes is chosen once the whole tree is configured, from what it links: a
# precompiled header is used only where every definition it was made with is the same and none
# that it tests is added, so GoogleTest's users take the set with GoogleTest, and the users of
# avahi's client headers (whose flags define _REENTRANT) sets made with that definition.
function(quorvane_precompiled_headers)
    if(QUORVANE_PRECOMPILED_HEADERS)
        set_property(GLOBAL APPEND PROPERTY QUORVANE_PRECOMPILED_TARGETS ${ARGN})
    endif()
endfunction()

# The targets whose usage requirements reach the compile of `target`: those it links, and what
# they link in turn except for linking only.
function(quorvane_compile_closure target out)
    set(seen "")
    set(queue ${target})
    while(NOT "${queue}" STREQUAL "")
        list(POP_FRONT queue item)
        if(item IN_LIST seen OR NOT TARGET ${item})
            continue()
        endif()
        list(APPEND seen ${item})
        if(item STREQUAL target)
            get_target_property(links ${item} LINK_LIBRARIES)
        else()
            get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
        endif()
        if(NOT links)  # none: <variable>-NOTFOUND
            continue()
        endif()
        foreach(link IN LISTS links)
            if(NOT link MATCHES "^\\$<")
                list(APPEND queue ${link})
            endif()
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Deferred to the end of the top-level directory: each named target takes its set, and each set
# a target takes is made once, by a target of its own with the flags of every other target.
function(quorvane_choose_precompiled_headers)
    set(source ${PROJECT_BINARY_DIR}/precompiled_headers.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers' own unit: empty.\n")
    get_property(targets GLOBAL PROPERTY QUORVANE_PRECOMPILED_TARGETS)
    foreach(target IN LISTS targets)
        quorvane_compile_closure(${target} closure)
        set(headers LIBRARY)
        set(links Boost::headers Boost::json fmt::fmt quorvane_warnings)
        if("GTest::gtest" IN_LIST closure)
            set(headers TESTS)
            list(APPEND links GTest::gtest)
        endif()
        string(TOLOWER "quorvane_precompiled_${headers}" donor)
        if(quorvane_avahi_client_headers IN_LIST closure)
            string(APPEND donor _reentrant)
            list(APPEND links quorvane_avahi_client_headers)
        endif()
        if(NOT TARGET ${donor})
            add_library(${donor} OBJECT ${source})
            target_link_libraries(${donor} PRIVATE ${links})
            target_precompile_headers(${donor} PRIVATE ${QUORVANE_PRECOMPILED_${headers}_HEADERS})
        endif()
        target_precompile_headers(${target} REUSE_FROM ${donor})
    endforeach()
endfunction()
if(QUORVANE_PRECOMPILED_HEADERS)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quorvane_choose_precompiled_headers)
endif()

# quorvane_area(<name> [SOURCES ...] DEPS ...): the library quorvane::<name> from src/core/<name>/.
# Without SOURCES it takes every .cpp below the area's folder; without any it is header-only.
function(quorvane_area name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    # QUORVANE_AREAS names the areas in dependency order; this keeps that order true.
    foreach(dep IN LISTS A_DEPS)
        if(dep MATCHES "^quorvane::(.+)$")
            if(NOT TARGET quorvane_${CMAKE_MATCH_1})
                message(FATAL_ERROR "area ${name} uses ${dep}: QUORVANE_AREAS must name it first")
            endif()
        endif()
    endforeach()
    if(NOT A_SOURCES)
        file(GLOB_RECURSE A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    if(A_SOURCES)
        add_library(quorvane_${name} STATIC ${A_SOURCES})
        target_include_directories(quorvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(quorvane_${name} PUBLIC ${A_DEPS} PRIVATE quorvane_warnings)
        quorvane_precompiled_headers(quorvane_${name})
    else()
        add_library(quorvane_${name} INTERFACE)
        target_include_directories(quorvane_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(quorvane_${name} INTERFACE ${A_DEPS})
    endif()
    add_library(quorvane::${name} ALIAS quorvane_${name})
endfunction()

# quorvane_area_tests(<name> [<sources...>] DEPS ... [LABELS ...]): <name>_tests from tests/<name>/.
# Without sources it takes every .cpp in the test folder. Tests that run the built executable
# add `add_dependencies(<name>_tests quorvane-linux-agent)` themselves.
function(quorvane_area_tests name)
    cmake_parse_arguments(T "" "" "DEPS;LABELS" ${ARGN})
    set(sources ${T_UNPARSED_ARGUMENTS})
    if(NOT sources)
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    add_executable(${name}_tests ${sources})
    target_link_libraries(${name}_tests PRIVATE ${T_DEPS} quorvane_test_support GTest::gtest_main
                                                quorvane_warnings)
    quorvane_precompiled_headers(${name}_tests)
    target_compile_definitions(${name}_tests PRIVATE
        QUORVANE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
        QUORVANE_AGENT_BINARY="$<TARGET_FILE:quorvane-linux-agent>")
    # Every test carries the area's label and any given (e.g. root-required). PROPERTIES cannot
    # pass a list through gtest_discover_tests' generated script, so a script of our own, read by
    # ctest after the discovered tests, sets the whole list on each of them.
    gtest_discover_tests(${name}_tests PROPERTIES LABELS ${name} DISCOVERY_TIMEOUT 30
                         TEST_LIST ${name}_TESTS)
    if(T_LABELS)
        set(labels ${name} ${T_LABELS})
        set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_labels.cmake)
        file(WRITE ${script}
             "foreach(test IN LISTS ${name}_TESTS)\n"
             "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\")\n"
             "endforeach()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    endif()
endfunction()

# quorvane_fuzz_target(<name> <source> DEPS ...): a libFuzzer entry point. Every build links it to
# a small driver that replays tests/fuzz/corpus/<name>/ as an ordinary ctest case; with
# QUORVANE_FUZZ (clang) it also becomes a real fuzzer binary <name>_fuzzer, built by the target
# `fuzzers`. Entry points may include the test helpers below tests/.
if(QUORVANE_FUZZ AND NOT TARGET fuzzers)
    add_custom_target(fuzzers)
endif()
function(quorvane_fuzz_target name source)
    cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
    add_executable(${name}_replay ${source} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_DEPS} quorvane_warnings)
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    quorvane_precompiled_headers(${name}_replay)
    add_test(NAME fuzz_replay.${name}
             COMMAND ${name}_replay ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS "fuzz")
    if(QUORVANE_FUZZ)
        add_executable(${name}_fuzzer ${source})
        target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
        target_link_libraries(${name}_fuzzer PRIVATE ${F_DEPS} quorvane_warnings)
        target_include_directories(${name}_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/tests)
        add_dependencies(fuzzers ${name}_fuzzer)
    endif()
endfunction()
