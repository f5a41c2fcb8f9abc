# quorvel_add_library(<target> [DEPS <targets>...] [TEST_DEPS <targets>...]
#                     [SERIAL_TESTS <gtest filter>])
#
# Builds the static library of the calling folder from src/**/*.cpp with the
# public headers in include/, and one GoogleTest executable from
# tests/*_test.cpp registered with CTest. The tests SERIAL_TESTS names (a
# --gtest_filter pattern) are registered RUN_SERIAL: each needs so much
# memory that `ctest -j` must not run anything beside it. Sets QUORVEL_SCOPE (PUBLIC, or
# INTERFACE while the folder has no sources) for further usage requirements. Sources are globbed so that adding a
# file never means editing a shared list.
function(quorvel_add_library target)
  cmake_parse_arguments(ARG "" "SERIAL_TESTS" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(NOT sources)
    # A library whose folder holds headers only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    set(QUORVEL_SCOPE INTERFACE PARENT_SCOPE)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set(QUORVEL_SCOPE PUBLIC PARENT_SCOPE)

  file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  if(test_sources AND NOT QUORVEL_FUZZ)
    add_executable(${target}_tests ${test_sources})
    target_include_directories(${target}_tests PRIVATE
      "${CMAKE_CURRENT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/support")
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_tests PRIVATE
      QUORVEL_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures"
      QUORVEL_STANDIN_DIR="${QUORVEL_STANDIN_DIR}"
      QUORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # The platform stand-ins come first, as for every process that uses the engine here.
    # NO_PRETTY_VALUES: a CTest name is the GoogleTest name alone (cases are
    # named by CaseName), without the printed parameter appended to it.
    set(environment ENVIRONMENT "LD_LIBRARY_PATH=${QUORVEL_STANDIN_DIR}:$ENV{LD_LIBRARY_PATH}")
    set(parallel_filter "")
    if(ARG_SERIAL_TESTS)
      gtest_discover_tests(${target}_tests
        DISCOVERY_MODE PRE_TEST
        NO_PRETTY_VALUES
        TEST_FILTER "${ARG_SERIAL_TESTS}"
        TEST_LIST ${target}_serial_tests
        PROPERTIES ${environment} RUN_SERIAL TRUE)
      set(parallel_filter TEST_FILTER "-${ARG_SERIAL_TESTS}")
    endif()
    gtest_discover_tests(${target}_tests
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      ${parallel_filter}
      PROPERTIES ${environment})
  endif()
endfunction()
