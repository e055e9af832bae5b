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
