# Script mode (cmake -P), run after a desktop test program is built: lists
# its GoogleTest suites and writes one CTest test per suite, which runs the
# suite's tests in one process (--gtest_filter=<suite>.*). Its output names
# every test that fails.
#   TEST_EXECUTABLE  the program
#   TEST_DIRECTORY   the working directory of the tests
#   ARGS_FILE        sets TEST_PREFIX (what runs the program: the launcher
#                    and its arguments) and TEST_PROPERTIES (the properties
#                    of every test, name value ...)
#   CTEST_FILE       the file to write
include("${ARGS_FILE}")
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(count 0)
foreach(line IN LISTS lines)
  # Suites stand at the start of a line ("Suite." and maybe a comment);
  # their tests are indented.
  if(line MATCHES "^([^ #]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    set(command "")
    foreach(word IN LISTS TEST_PREFIX)
      string(APPEND command " [==[${word}]==]")
    endforeach()
    string(APPEND script "add_test([=[${suite}]=]${command} [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n")
    set(properties "")
    foreach(word IN LISTS TEST_PROPERTIES)
      string(APPEND properties " [==[${word}]==]")
    endforeach()
    string(APPEND script "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${TEST_DIRECTORY}]==]${properties})\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
