# Precompiled headers: the toolkit's headers and the test framework's are
# parsed once for each set of compiler flags in a build tree, not once for
# every file that includes them (parsing them is most of a desktop test
# file's compile time). Only third-party and standard headers are precompiled, named
# in angle brackets, so the generated header reads the same in every
# checkout and the compiler cache reuses the result from a clone in another
# folder (see the launcher in CMakeLists.txt).
#
# Every file still includes what it uses: a build configured with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON compiles each file on its own
# includes, which checks that none leans on a precompiled header.
#
# Each precompiled header is made by a target of its own (the host, below)
# and reused by every target of the same flags; the compiler rejects one
# made with other flags (-Winvalid-pch), so a target reuses only from a host
# whose flags are its own.

# The client's code: the toolkit's base classes, which nearly every file
# uses, and the standard headers most often included.
set(HARLUNE_PCH_BASE
  <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex>
  <string> <thread> <vector>
  <wx/app.h> <wx/event.h> <wx/log.h> <wx/object.h> <wx/string.h> <wx/thread.h>)
# The desktop's and the administration dialogs' code: the base set and the
# dialogs, controls and resource loader that most of those files use.
set(HARLUNE_PCH_DESKTOP ${HARLUNE_PCH_BASE}
  <wx/button.h> <wx/checkbox.h> <wx/choice.h> <wx/datetime.h> <wx/dialog.h> <wx/msgdlg.h>
  <wx/stattext.h> <wx/textctrl.h> <wx/textdlg.h> <wx/xrc/xmlres.h>)
# Test programs: the base set with the test framework; the desktop tests'
# programs add the desktop set and the toolkit's dialog test helpers.
set(HARLUNE_PCH_TEST ${HARLUNE_PCH_BASE} <gtest/gtest.h>)
set(HARLUNE_PCH_DESKTOP_TEST ${HARLUNE_PCH_DESKTOP} <gtest/gtest.h>
  <wx/frame.h> <wx/menu.h> <wx/testing.h>)

# harlune_pch_host(<name> HEADERS <list> FLAGS_OF <target kind> DEPS <targets>)
# A target that only makes a precompiled header for others to reuse
# (harlune_precompile REUSE). Its compile flags must be those of its users:
# FLAGS_OF library (position-independent library code, the tree's flags) or
# test (position-independent executable code and the test code's flags, see
# harlune_test_code_flags); DEPS bring the toolkit's and the test framework's
# flags. Made once, by the first target that asks.
#
# The compiler cache would hash the whole precompiled header (over 100 MB)
# for every file compiled with it, which costs more than the header saves;
# so a checksum of it is written beside it (<header>.gch.sum), which the
# cache hashes instead (pch_external_checksum, set by the launcher). The
# users wait for <name>_checksum, so none compiles against a checksum of an
# earlier header.
function(harlune_pch_host name)
  cmake_parse_arguments(A "" "FLAGS_OF" "HEADERS;DEPS" ${ARGN})
  if(TARGET ${name})
    return()
  endif()
  # Its one file is empty: the header is all it compiles.
  set(src ${PROJECT_BINARY_DIR}/generated/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Only the precompiled header is made here.\n")
  add_library(${name} OBJECT ${src})
  if(A_FLAGS_OF STREQUAL "test")
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    harlune_test_code_flags(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
  target_precompile_headers(${name} PRIVATE ${A_HEADERS})
  set(gch ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir/cmake_pch.hxx.gch)
  add_custom_target(${name}_checksum
    COMMAND ${CMAKE_COMMAND} -DGCH=${gch} -P ${PROJECT_SOURCE_DIR}/cmake/PchChecksum.cmake
    DEPENDS ${name} VERBATIM)
  add_dependencies(${name}_checksum ${name})
endfunction()

# harlune_precompile(<target> REUSE <host>) lets <target> use the
# precompiled header of a host made by harlune_pch_host; without that host
# (the plain tree's client code, below) it compiles as it is.
function(harlune_precompile target)
  cmake_parse_arguments(A "" "REUSE" "" ${ARGN})
  if(NOT TARGET ${A_REUSE})
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${A_REUSE})
  add_dependencies(${target} ${A_REUSE}_checksum)
endfunction()

# The hosts of the client code, the console libraries' and the desktop's,
# in the sanitizer tree only. A file compiled with a precompiled header sees
# every class of it, not only those it includes, and the optimiser decides
# some inlining and devirtualisation on what it sees: the plain tree's client
# code, which users run, is compiled from its own includes alone, so that
# its machine code stays what it is without precompiled headers.
if(HARLUNE_SANITIZE)
  harlune_pch_host(harlune_client_pch HEADERS ${HARLUNE_PCH_BASE} DEPS wx::base)
  harlune_pch_host(harlune_desktop_pch HEADERS ${HARLUNE_PCH_DESKTOP} DEPS wx::gui)
endif()
