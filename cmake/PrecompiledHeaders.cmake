# Precompiled headers: the toolkit's headers and the test framework's are
# parsed once for each set of compiler flags in a build tree, not once for
# every file that includes them (it was about a third of a test file's
# compile time). Only third-party and standard headers are precompiled, named
# in angle brackets, so the generated header reads the same in every
# checkout and the compiler cache reuses the result from a clone in another
# folder (see the launcher in CMakeLists.txt).
#
# Every file still includes what it uses: a build configured with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON compiles each file on its own
# includes, which checks that none leans on a precompiled header.
#
# A precompiled header is made once, by the first target of a flag set (the
# host), and reused by the others of that set; the compiler rejects one made
# with other flags (-Winvalid-pch), so a target reuses only from a host whose
# flags are its own.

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

# harlune_precompile(<target> HEADERS <list>) makes <target> the host of a
# precompiled header of those headers; harlune_precompile(<target> REUSE
# <host>) lets <target> use the host's.
function(harlune_precompile target)
  cmake_parse_arguments(A "" "REUSE" "HEADERS" ${ARGN})
  if(A_REUSE)
    target_precompile_headers(${target} REUSE_FROM ${A_REUSE})
  else()
    target_precompile_headers(${target} PRIVATE ${A_HEADERS})
  endif()
endfunction()
