# Precompiled headers: Eigen, nlohmann-json, JUCE's module headers and
# GoogleTest are parsed once per set of compile flags instead of once per
# source file, where they took a large share of every test program's compile.
# Only headers from outside the project are precompiled, so a change to our
# own headers rebuilds no more than before.
option(PLOVAN_PRECOMPILED_HEADERS "Precompile the external headers of libraries and tests" ON)

set(PLOVAN_PCH_RUNTIME_HEADERS
  <algorithm> <cmath> <functional> <memory> <string> <vector>
  <Eigen/Dense> <nlohmann/json.hpp>)
set(PLOVAN_PCH_JUCE_HEADERS
  ${PLOVAN_PCH_RUNTIME_HEADERS}
  <juce_core/juce_core.h> <juce_events/juce_events.h> <juce_data_structures/juce_data_structures.h>
  <juce_graphics/juce_graphics.h> <juce_gui_basics/juce_gui_basics.h> <juce_gui_extra/juce_gui_extra.h>
  <juce_audio_basics/juce_audio_basics.h> <juce_audio_formats/juce_audio_formats.h>
  <juce_audio_processors/juce_audio_processors.h> <juce_dsp/juce_dsp.h>)
set(PLOVAN_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# A precompiled header that a compile cannot use (other flags) is skipped and
# the headers are read as text: the result is the same, so that is no error.
set(PLOVAN_PCH_COMPILE_OPTIONS -Wno-error=invalid-pch)

# Whether a program or library that links <libs> is built against JUCE's
# headers with the JUCE library's settings.
function(plovan_pch_group out)
  set(group runtime)
  foreach(lib ${ARGN})
    if(lib MATCHES "^(plovan_juce|plovan_host|plovan_core)(_asan)?$")
      set(group juce)
    endif()
  endforeach()
  set(${out} ${group} PARENT_SCOPE)
endfunction()

# The libraries of our own, each with a header of its own (called once at the
# end of the top-level CMakeLists.txt, after their sanitized copies are made).
# Unity builds (cmake/UnityBuilds.cmake) take their place when they are on.
function(plovan_add_library_precompiled_headers)
  if(NOT PLOVAN_PRECOMPILED_HEADERS OR PLOVAN_UNITY_BUILDS)
    return()
  endif()
  # The runtime and its sanitized copy (Eigen's parse is a fifth of the
  # latter's compile, instrumentation or not).
  foreach(lib neural neural_asan)
    if(TARGET ${lib})
      target_precompile_headers(${lib} PRIVATE ${PLOVAN_PCH_RUNTIME_HEADERS})
      target_compile_options(${lib} PRIVATE ${PLOVAN_PCH_COMPILE_OPTIONS})
      # The block kernels switch the instruction set for what they include and
      # must see nothing else: they stay as they are written.
      get_target_property(sources ${lib} SOURCES)
      list(FILTER sources INCLUDE REGEX "/a2_fast_kernels[^/]*\\.cpp$")
      if(sources)
        set_source_files_properties(${sources} TARGET_DIRECTORY ${lib} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
  # plovan_dsp has too few sources, and light ones, to win back the header's
  # own compile.
  foreach(lib plovan_core plovan_core_asan)
    if(TARGET ${lib})
      target_precompile_headers(${lib} PRIVATE ${PLOVAN_PCH_JUCE_HEADERS})
      target_compile_options(${lib} PRIVATE ${PLOVAN_PCH_COMPILE_OPTIONS})
    endif()
  endforeach()
endfunction()

# Test programs of the same kind (with or without JUCE) have the same flags:
# the first one of each kind compiles the header, the others reuse it. <libs>
# are the program's. (The sanitized twins compile nothing of their own.)
function(plovan_test_precompiled_headers target)
  if(NOT PLOVAN_PRECOMPILED_HEADERS)
    return()
  endif()
  plovan_pch_group(group ${ARGN})
  # The header names Eigen and nlohmann-json, so every program that includes
  # it needs their include paths, whether or not its own sources use them.
  target_link_libraries(${target} PRIVATE Eigen3::Eigen nlohmann_json::nlohmann_json)
  set(key PLOVAN_TEST_PCH_OWNER_${group})
  get_property(owner GLOBAL PROPERTY ${key})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    if(group STREQUAL "juce")
      set(headers ${PLOVAN_PCH_JUCE_HEADERS})
    else()
      set(headers ${PLOVAN_PCH_RUNTIME_HEADERS})
    endif()
    target_precompile_headers(${target} PRIVATE ${headers} ${PLOVAN_PCH_TEST_HEADERS})
    set_property(GLOBAL PROPERTY ${key} ${target})
  endif()
  target_compile_options(${target} PRIVATE ${PLOVAN_PCH_COMPILE_OPTIONS})
endfunction()
