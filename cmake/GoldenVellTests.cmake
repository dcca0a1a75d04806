# Registers each test of a golden test executable as a CTest test of its own.
#
#   include(GoldenVellTests)
#   golden_vell_add_tests(TARGET <target> [PREFIX <prefix>] [WORKING_DIRECTORY <dir>])
#
# The tests are found when CTest reads the directory's test list: the
# executable is asked with `--list`, and every listed test NAME becomes the
# CTest test <prefix>NAME running `<executable> --exact NAME`. So `ctest -N`,
# `-R`, `-j`, `--timeout`, `--repeat until-fail` and `-I` strides see one test
# per golden test, and a rebuilt executable's tests are picked up without
# configuring again. An executable that is not built, or that refuses to
# list, shows as one failing test <prefix><target>_NOT_LISTED saying why.
#
# Each registered test runs its one golden test and nothing else: the shard
# variables of the surroundings are removed from its environment (a shard
# split would otherwise filter the test out and pass it unrun), and a run
# that still selected no test ("running 0 tests", for example when the
# executable changed since it was listed) fails.

set(_GOLDEN_VELL_TESTS_MODULE "${CMAKE_CURRENT_LIST_FILE}")

# The variables through which the surroundings could narrow a run of the
# executable to a shard; neither the listing nor a registered test sees them.
set(_GOLDEN_VELL_SHARD_VARIABLES
  TEST_TOTAL_SHARDS TEST_SHARD_INDEX GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX
  TEST_SHARD_STATUS_FILE GTEST_SHARD_STATUS_FILE)

function(golden_vell_add_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;PREFIX;WORKING_DIRECTORY" "")
  if(NOT arg_TARGET)
    message(FATAL_ERROR "golden_vell_add_tests: TARGET is required")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_golden_tests.cmake")
  # Generated per target: the executable's path is known only at generation.
  file(GENERATE OUTPUT "${include_file}" CONTENT
"include(\"${_GOLDEN_VELL_TESTS_MODULE}\")
_golden_vell_list_tests(
  EXECUTABLE \"$<TARGET_FILE:${arg_TARGET}>\"
  TARGET \"${arg_TARGET}\"
  CMAKE \"${CMAKE_COMMAND}\"
  PREFIX \"${arg_PREFIX}\"
  WORKING_DIRECTORY \"${arg_WORKING_DIRECTORY}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Runs when CTest reads the test list: lists the executable's tests and adds
# one CTest test for each. CTest defines no CMAKE_COMMAND: the generated file
# passes the one that configured the project.
function(_golden_vell_list_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "EXECUTABLE;TARGET;CMAKE;PREFIX;WORKING_DIRECTORY" "")
  set(failed "")
  if(NOT EXISTS "${arg_EXECUTABLE}")
    set(failed "${arg_EXECUTABLE} is not built")
  else()
    # The runner's own settings could narrow or refuse the list; the list is
    # always the whole table.
    set(unset_args "")
    foreach(variable IN LISTS _GOLDEN_VELL_SHARD_VARIABLES)
      list(APPEND unset_args "--unset=${variable}")
    endforeach()
    execute_process(
      COMMAND "${arg_CMAKE}" -E env ${unset_args} "${arg_EXECUTABLE}" --list
      WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
      OUTPUT_VARIABLE listing
      ERROR_VARIABLE errors
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      set(failed "`${arg_EXECUTABLE} --list` failed (${status}): ${errors}")
    endif()
  endif()
  if(failed)
    add_test("${arg_PREFIX}${arg_TARGET}_NOT_LISTED" "${arg_CMAKE}" -E echo "${failed}")
    set_tests_properties("${arg_PREFIX}${arg_TARGET}_NOT_LISTED" PROPERTIES
      FAIL_REGULAR_EXPRESSION ".")
    return()
  endif()
  set(unset_shards "")
  foreach(variable IN LISTS _GOLDEN_VELL_SHARD_VARIABLES)
    list(APPEND unset_shards "${variable}=unset:")
  endforeach()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "NAME: test"; benchmarks and the closing count line are not tests.
    if(line MATCHES "^(.+): test$")
      set(name "${CMAKE_MATCH_1}")
      add_test("${arg_PREFIX}${name}" "${arg_EXECUTABLE}" --exact "${name}")
      set_tests_properties("${arg_PREFIX}${name}" PROPERTIES
        WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
        ENVIRONMENT_MODIFICATION "${unset_shards}"
        FAIL_REGULAR_EXPRESSION "running 0 tests")
    endif()
  endforeach()
endfunction()
