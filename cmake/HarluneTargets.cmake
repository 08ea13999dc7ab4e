# harlune_library(<name> DIRS <dirs...> [DEPS <targets...>] [EXCLUDE <regex>])
# A static library of every .cpp/.c directly in the named directories (paths
# relative to the project root). Sources are globbed, so adding a file needs
# no edit here.
function(harlune_library name)
  cmake_parse_arguments(A "" "EXCLUDE" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(d ${A_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${d}/*.cpp ${PROJECT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(A_EXCLUDE AND srcs)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# harlune_test(<name> DIRS <dirs...> DEPS <targets...> [GUI] [LSAN_SUPPRESSIONS <file>])
# One GoogleTest executable from the .cpp files of tests/<dir>, registered
# with CTest test by test. Does nothing while the directory holds no test.
# GUI: the test main starts the toolkit on a screen (DISPLAY must be set, as
# tests/gui/with-display.sh does); the tests get the label "gui", each takes
# one screen of those CTest allots (resource "screen", see
# tests/gui/on-screen.sh) to itself, and they write their shots to
# <build tree>/gui-shots.
# LSAN_SUPPRESSIONS: LeakSanitizer suppressions for a console test program.
function(harlune_test name)
  cmake_parse_arguments(A "GUI" "LSAN_SUPPRESSIONS" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(d ${A_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  if(A_GUI)
    set(main harlune_gui_test_main)
  else()
    set(main harlune_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} ${main} harlune_test_harness GTest::gtest GTest::gmock)
  harlune_test_code_flags(${name})
  if(A_GUI)
    harlune_pch_host(harlune_desktop_test_pch HEADERS ${HARLUNE_PCH_DESKTOP_TEST} FLAGS_OF test
      DEPS wx::gui GTest::gtest GTest::gmock)
    harlune_precompile(${name} REUSE harlune_desktop_test_pch)
  else()
    harlune_pch_host(harlune_test_pch HEADERS ${HARLUNE_PCH_TEST} FLAGS_OF test
      DEPS wx::base GTest::gtest GTest::gmock)
    harlune_precompile(${name} REUSE harlune_test_pch)
  endif()
  if(A_GUI)
    # The toolkit's own libraries leak at start-up under LeakSanitizer; the
    # suppressions name those libraries only.
    # (The environment goes in through a launcher: the discovered tests'
    # properties keep only one environment entry. on-screen.sh then sets
    # DISPLAY to the screen allotted to the test.)
    set(launcher env "HARLUNE_SHOT_DIR=${PROJECT_BINARY_DIR}/gui-shots"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/gui/lsan-toolkit.supp:print_suppressions=0"
      sh "${PROJECT_SOURCE_DIR}/tests/gui/on-screen.sh")
    set(properties TIMEOUT 600 LABELS gui RESOURCE_GROUPS screen:1)
    if(HARLUNE_SANITIZE)
      # Under the sanitizers the toolkit's start takes about two seconds of
      # processor time, more than most desktop tests themselves: each suite
      # runs in one process, as one CTest test named after the suite (its
      # output names each failing test). The plain tree keeps a process per test, so
      # that a test that passes only after another one in the same process
      # still fails there.
      harlune_suite_tests(${name} "${launcher}" "${properties}")
    else()
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    endif()
  else()
    if(A_LSAN_SUPPRESSIONS)
      # A program with leaks of its own making (see the file), through the
      # same launcher.
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
        "env;LSAN_OPTIONS=suppressions=${A_LSAN_SUPPRESSIONS}:print_suppressions=0")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# harlune_suite_tests(<target> <launcher> <properties>)
# One CTest test per GoogleTest suite of the program, found after each build
# (cmake/HarluneSuiteList.cmake) and run through the launcher with the
# properties given.
function(harlune_suite_tests name launcher properties)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites)
  file(WRITE ${base}_args.cmake "set(TEST_PREFIX [==[${launcher}]==])\nset(TEST_PROPERTIES [==[${properties}]==])\n")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}> -D TEST_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
      -D ARGS_FILE=${base}_args.cmake -D CTEST_FILE=${base}_tests.cmake
      -P ${PROJECT_SOURCE_DIR}/cmake/HarluneSuiteList.cmake
    BYPRODUCTS ${base}_tests.cmake
    VERBATIM)
  file(WRITE ${base}_include.cmake
    "if(EXISTS [==[${base}_tests.cmake]==])\n  include([==[${base}_tests.cmake]==])\nelse()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# The tests' own code (the client's code keeps its tree's flags) is built
# for a short build: the test macros make much code that -O2 and full
# debug information take twice as long over, for no check more. -O1 keeps
# the warnings that need flow analysis; the sanitizer tree, whose
# instrumentation makes the optimiser slower still, builds it -O0.
function(harlune_test_code_flags target)
  if(HARLUNE_SANITIZE)
    target_compile_options(${target} PRIVATE -O0 -g1)
  else()
    target_compile_options(${target} PRIVATE -O1 -g1)
  endif()
endfunction()
