# Mends of our own to JUCE's plug-in format wrappers, which hand the host's
# bytes to the processor. The build stays on Debian's JUCE packages: at
# configure time the wrapper sources the patches change are copied into the
# build tree, each patch under cmake/juce-patches/ is applied to the copies
# (the reason for each is written at the head of its file), and the VST3 and
# LV2 format targets compile the copies instead of the system's files. The
# other formats and every other file of JUCE stay the system's.
#
# A patch that does not apply stops the configuration: a JUCE other than the
# one the patches were written for must be looked at (does it still have the
# fault? tests/host/wrapper_state_test.cpp tells), and the patch updated or
# removed, never skipped silently.
set(PLOVAN_JUCE_PATCHES ${CMAKE_CURRENT_LIST_DIR}/juce-patches/juce-7.0.5-wrapper-state-bounds.patch)

# The files of juce_audio_plugin_client the patches change, and the format
# sources that include them.
set(PLOVAN_JUCE_PATCHED_FILES
  juce_audio_plugin_client_VST3.cpp VST3/juce_VST3_Wrapper.cpp
  juce_audio_plugin_client_LV2.cpp LV2/juce_LV2_Client.cpp)

function(plovan_patch_juce_wrappers)
  find_program(PLOVAN_PATCH_PROGRAM patch REQUIRED)
  get_target_property(modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
  set(original ${modules}/juce_audio_plugin_client)
  set(staging ${CMAKE_BINARY_DIR}/juce-patched-staging/juce_audio_plugin_client)
  set(copy ${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client)

  file(REMOVE_RECURSE ${staging})
  foreach(file ${PLOVAN_JUCE_PATCHED_FILES})
    get_filename_component(folder ${staging}/${file} DIRECTORY)
    file(COPY ${original}/${file} DESTINATION ${folder})
  endforeach()
  foreach(patch_file ${PLOVAN_JUCE_PATCHES})
    execute_process(COMMAND ${PLOVAN_PATCH_PROGRAM} --batch --forward --silent -p1 -d ${staging} -i ${patch_file}
                    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
      message(FATAL_ERROR "${patch_file} does not apply to JUCE ${JUCE_VERSION} (${original}):\n${output}\n"
                          "Check whether this JUCE still has the fault the patch mends, then update or remove the patch.")
    endif()
  endforeach()
  # Files whose content did not change keep their time stamps: configuring
  # again rebuilds nothing.
  foreach(file ${PLOVAN_JUCE_PATCHED_FILES})
    get_filename_component(folder ${copy}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${staging}/${file} ${copy}/${file} ONLY_IF_DIFFERENT)
  endforeach()
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/juce-patched-staging)
  # The wrappers include "../utility/..." next to them: the system's own files,
  # through a link, so that each header is the one file the module's headers
  # include too.
  if(NOT EXISTS ${copy}/utility)
    file(CREATE_LINK ${original}/utility ${copy}/utility SYMBOLIC)
  endif()
  # A changed patch, or a JUCE update, configures again.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PLOVAN_JUCE_PATCHES})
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
