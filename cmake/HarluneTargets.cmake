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
# tests/gui/with-display.sh does); the tests get the label "gui", run one at
# a time on the screen and write their shots to <build tree>/gui-shots.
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
    # properties keep only one environment entry.)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "env;HARLUNE_SHOT_DIR=${PROJECT_BINARY_DIR}/gui-shots;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/gui/lsan-toolkit.supp:print_suppressions=0")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600
      LABELS gui RESOURCE_LOCK display)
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
