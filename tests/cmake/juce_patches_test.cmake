# The JUCE patch step (cmake/JucePatches.cmake) on small JUCE module trees made
# here: a patch applies exactly or the configuration stops, whatever a fuzzy
# or shifted match would have allowed, and the utility link follows the JUCE
# the copies were made from.
#
#   cmake -DWORK=<scratch folder> -P juce_patches_test.cmake
#
# Each configuration runs in a child cmake -P of this file (RUN_* set), since
# a refusal ends the script that meets it.
cmake_minimum_required(VERSION 3.24)

if(DEFINED RUN_MODULE)
  include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/JucePatches.cmake)
  plovan_apply_juce_patches(MODULE ${RUN_MODULE} COPY ${RUN_COPY} PATCHES ${RUN_PATCH} FILES wrapper.cpp)
  return()
endif()

if(NOT WORK)
  message(FATAL_ERROR "Give a scratch folder: -DWORK=<folder>")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
find_program(PATCH_PROGRAM patch REQUIRED)

function(fail text)
  message(SEND_ERROR "${text}")
  set_property(GLOBAL APPEND PROPERTY juce_patches_test_failures "${text}")
endfunction()

# The wrapper as the patch was written against it (lines without ";", which
# would split them as list items here), and the patch.
set(lines "// wrapper" "a = 1" "b = 2" "c = 3" "d = 4" "state = 0" "e = 5" "f = 6" "g = 7" "h = 8")
set(patch_file ${WORK}/state.patch)
file(WRITE ${patch_file} [=[
--- a/wrapper.cpp
+++ b/wrapper.cpp
@@ -3,7 +3,7 @@
 b = 2
 c = 3
 d = 4
-state = 0
+state = 1
 e = 5
 f = 6
 g = 7
]=])

# A module tree at WORK/<name>/juce_audio_plugin_client: its declared version
# (none when empty), a utility header naming the tree, and the wrapper.
function(make_module name version)
  set(module ${WORK}/${name}/juce_audio_plugin_client)
  set(header "/* BEGIN_JUCE_MODULE_DECLARATION\n  ID: juce_audio_plugin_client\n")
  if(NOT version STREQUAL "")
    string(APPEND header "  version:            ${version}\n")
  endif()
  file(WRITE ${module}/juce_audio_plugin_client.h "${header} END_JUCE_MODULE_DECLARATION */\n")
  file(WRITE ${module}/utility/tree.h "// ${name}\n")
  list(JOIN ARGN "\n" text)
  file(WRITE ${module}/wrapper.cpp "${text}\n")
endfunction()

# GNU patch with its default fuzz factor: shows that a refused tree is one
# such a patch would have changed without failing.
function(expect_loose_patch_applies name)
  set(scratch ${WORK}/${name}-loose)
  file(COPY ${WORK}/${name}/juce_audio_plugin_client/wrapper.cpp DESTINATION ${scratch})
  execute_process(COMMAND ${PATCH_PROGRAM} --batch --forward -p1 -d ${scratch} -i ${patch_file}
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    fail("${name}: the tree is no test of exactness, a default patch run refuses it too")
  endif()
endfunction()

set(copy ${WORK}/build/juce-patched/juce_audio_plugin_client)

# Configures against tree `name`; expect "applies" or "refused".
function(configure_against name expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DRUN_MODULE=${WORK}/${name}/juce_audio_plugin_client
                          -DRUN_COPY=${copy} -DRUN_PATCH=${patch_file} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "applies" AND failed)
    fail("${name}: refused, expected to apply:\n${output}")
  elseif(expected STREQUAL "refused")
    # CMake wraps a long message's lines: match across them.
    string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
    if(NOT failed)
      fail("${name}: applied, expected to be refused")
    elseif(NOT output MATCHES "state.patch does not apply to JUCE")
      fail("${name}: refused without naming the patch and JUCE:\n${output}")
    endif()
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# What the copy holds: the patched line and the tree its utility link reaches.
function(expect_copy_from name)
  file(STRINGS ${copy}/wrapper.cpp state REGEX "^state")
  if(NOT state STREQUAL "state = 1")
    fail("after ${name}: the copy holds '${state}', not the patched line")
  endif()
  file(READ_SYMLINK ${copy}/utility link)
  if(NOT link STREQUAL "${WORK}/${name}/juce_audio_plugin_client/utility")
    fail("after ${name}: utility links to ${link}")
  endif()
  file(READ ${copy}/utility/tree.h tree)
  if(NOT tree STREQUAL "// ${name}\n")
    fail("after ${name}: the utility header read through the link is '${tree}'")
  endif()
endfunction()

# Trees the patch must refuse, each after a good configuration: the copy and
# its link stay as that configuration left them. Moved: the hunk's first
# context line further down; shifted: the whole hunk two lines lower;
# changed: its first context line changed a little.
set(moved ${lines})
list(REMOVE_AT moved 2)
list(INSERT moved 8 "b = 2")
set(shifted "// one line more" "// and another" ${lines})
set(changed ${lines})
list(REMOVE_AT changed 2)
list(INSERT changed 2 "b = 22")

make_module(first 7.0.5 ${lines})
make_module(second 7.0.5 ${lines})
make_module(moved 7.0.5 ${moved})
make_module(shifted 7.0.5 ${shifted})
make_module(changed 7.0.5 ${changed})
make_module(newer 7.0.6 ${lines})
make_module(unversioned "" ${lines})

configure_against(first applies)
expect_copy_from(first)

# A build folder configured again against another JUCE.
configure_against(second applies)
expect_copy_from(second)
configure_against(first applies)
expect_copy_from(first)

foreach(name moved shifted changed)
  expect_loose_patch_applies(${name})
  configure_against(${name} refused)
  expect_copy_from(first)
endforeach()

configure_against(newer refused)
if(NOT output MATCHES "JUCE 7.0.6" OR NOT output MATCHES "written for JUCE 7.0.5")
  fail("newer: the refusal does not name both versions:\n${output}")
endif()
expect_copy_from(first)
configure_against(unversioned refused)
expect_copy_from(first)

get_property(failures GLOBAL PROPERTY juce_patches_test_failures)
list(LENGTH failures count)
if(count GREATER 0)
  message(FATAL_ERROR "${count} check(s) failed")
endif()
message(STATUS "JUCE patch step: every check passed")
