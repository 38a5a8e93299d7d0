# Mends of our own to JUCE's plug-in format wrappers, which hand the host's
# bytes to the processor. The build stays on Debian's JUCE packages: at
# configure time the wrapper sources the patches change are copied into the
# build tree, each patch under cmake/juce-patches/ is applied to the copies
# (the reason for each is written at the head of its file), and the VST3 and
# LV2 format targets compile the copies instead of the system's files. The
# other formats and every other file of JUCE stay the system's.
#
# A patch applies exactly or not at all: to the JUCE version it was written
# for, with every hunk at its own lines and every context line as written (no
# fuzz, no offset). Anything else stops the configuration: a JUCE other than
# the one the patches were written for must be looked at (does it still have
# the fault? tests/host/wrapper_state_test.cpp tells), and the patch updated
# or removed, never skipped or bent into place silently.
#
# This file holds functions only, so that a script (cmake -P) can include it
# and run plovan_apply_juce_patches on a JUCE tree of its own.
set(PLOVAN_JUCE_PATCHES ${CMAKE_CURRENT_LIST_DIR}/juce-patches/juce-7.0.5-wrapper-state-bounds.patch)
# The juce_audio_plugin_client module version the patches were written for.
set(PLOVAN_JUCE_PATCHED_VERSION 7.0.5)

# The files of juce_audio_plugin_client the patches change, and the format
# sources that include them.
set(PLOVAN_JUCE_PATCHED_FILES
  juce_audio_plugin_client_VST3.cpp VST3/juce_VST3_Wrapper.cpp
  juce_audio_plugin_client_LV2.cpp LV2/juce_LV2_Client.cpp)

# The version in a module's declaration ("version: 7.0.5" in its header), or
# an empty string.
function(plovan_juce_module_version module_dir out)
  get_filename_component(name ${module_dir} NAME)
  set(version "")
  if(EXISTS ${module_dir}/${name}.h)
    file(STRINGS ${module_dir}/${name}.h lines REGEX "^[ \t]*version:[ \t]*[0-9.]+[ \t]*$" LIMIT_COUNT 1)
    string(REGEX REPLACE "^[ \t]*version:[ \t]*([0-9.]+)[ \t]*$" "\\1" version "${lines}")
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# plovan_apply_juce_patches(MODULE <juce_audio_plugin_client folder> COPY <folder>
#                           PATCHES <files...> FILES <paths...>)
# Copies FILES (relative to MODULE) into COPY with PATCHES applied, and links
# COPY/utility to MODULE/utility. Stops the configuration when MODULE's version
# is not PLOVAN_JUCE_PATCHED_VERSION or a patch does not apply exactly.
function(plovan_apply_juce_patches)
  cmake_parse_arguments(ARG "" "MODULE;COPY" "PATCHES;FILES" ${ARGN})
  find_program(PLOVAN_PATCH_PROGRAM patch REQUIRED)
  set(staging ${ARG_COPY}-staging)

  plovan_juce_module_version(${ARG_MODULE} version)
  if(NOT version STREQUAL PLOVAN_JUCE_PATCHED_VERSION)
    if(version STREQUAL "")
      set(version "of unknown version")
    endif()
    string(JOIN ", " patches ${ARG_PATCHES})
    message(FATAL_ERROR "${patches} does not apply to JUCE ${version} (${ARG_MODULE}):\n"
                        "it was written for JUCE ${PLOVAN_JUCE_PATCHED_VERSION}.\n"
                        "Check whether this JUCE still has the fault the patch mends, then update or remove the patch.")
  endif()

  file(REMOVE_RECURSE ${staging})
  foreach(file ${ARG_FILES})
    get_filename_component(folder ${staging}/${file} DIRECTORY)
    file(COPY ${ARG_MODULE}/${file} DESTINATION ${folder})
  endforeach()
  foreach(patch_file ${ARG_PATCHES})
    # Without --silent, patch names every hunk that needed an offset or fuzz;
    # an exact one prints only the file it patches.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
                            ${PLOVAN_PATCH_PROGRAM} --batch --forward --fuzz=0 --no-backup-if-mismatch
                            -p1 -d ${staging} -i ${patch_file}
                    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "(^|\n)patching file [^\n]*" "" unexpected "${output}")
    string(STRIP "${unexpected}" unexpected)
    if(failed OR NOT unexpected STREQUAL "")
      message(FATAL_ERROR "${patch_file} does not apply to JUCE ${version} (${ARG_MODULE}):\n${output}\n"
                          "Check whether this JUCE still has the fault the patch mends, then update or remove the patch.")
    endif()
  endforeach()
  # Files whose content did not change keep their time stamps: configuring
  # again rebuilds nothing.
  foreach(file ${ARG_FILES})
    get_filename_component(folder ${ARG_COPY}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${staging}/${file} ${ARG_COPY}/${file} ONLY_IF_DIFFERENT)
  endforeach()
  file(REMOVE_RECURSE ${staging})

  # The wrappers include "../utility/..." next to them: the system's own files,
  # through a link, so that each header is the one file the module's headers
  # include too. A link left by a configuration against another JUCE is made
  # anew, or that JUCE's headers would sit beside this one's wrappers.
  set(link ${ARG_COPY}/utility)
  set(target ${ARG_MODULE}/utility)
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(NOT current STREQUAL target)
      file(REMOVE ${link})
    endif()
  elseif(EXISTS ${link})
    file(REMOVE_RECURSE ${link})
  endif()
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${target} ${link} SYMBOLIC)
  endif()
endfunction()

function(plovan_patch_juce_wrappers)
  get_target_property(modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
  set(original ${modules}/juce_audio_plugin_client)
  set(copy ${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client)
  plovan_apply_juce_patches(MODULE ${original} COPY ${copy}
                            PATCHES ${PLOVAN_JUCE_PATCHES} FILES ${PLOVAN_JUCE_PATCHED_FILES})

  # A changed patch, or a JUCE update, configures again.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PLOVAN_JUCE_PATCHES} ${original}/juce_audio_plugin_client.h)
  foreach(file ${PLOVAN_JUCE_PATCHED_FILES})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${original}/${file})
  endforeach()

  foreach(format VST3 LV2)
    set(wrapper juce_audio_plugin_client_${format})
    get_target_property(sources ${wrapper} INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE "^${original}/(juce_audio_plugin_client_(VST3|LV2)\\.cpp)$" "${copy}/\\1"
         OUTPUT_VARIABLE patched)
    if(patched STREQUAL sources)
      message(FATAL_ERROR "The ${format} wrapper's sources (${sources}) are not under ${original}")
    endif()
    set_property(TARGET ${wrapper} PROPERTY INTERFACE_SOURCES ${patched})
  endforeach()
endfunction()
