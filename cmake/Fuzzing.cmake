# Coverage-guided fuzzing of every parser of outside input (fuzz/): a separate
# build with clang and libFuzzer, configured and built by the main build. Our
# sources are compiled again there with AddressSanitizer, UndefinedBehaviorSanitizer
# and coverage; the JUCE library and the embedded resources are the main
# build's own archives, uninstrumented.
#
# Every fuzz/<name>_fuzzer.cpp is a target. ctest runs each one for a fixed
# number of inputs from a fixed seed, starting from its committed seeds (label
# "fuzz"): the same commit always gives the same result, in a bounded time on
# a 2-core machine, and a fault found is a failure. scripts/fuzz.sh runs the
# longer, random campaigns. An input may take 30 s under ctest, so that only a
# real hang fails on a loaded machine: the capture seeds take about a second
# each in this instrumented build.
option(PLOVAN_FUZZ "Build the fuzz targets with clang and libFuzzer, and run each briefly under ctest" ON)
set(PLOVAN_FUZZ_CI_RUNS 4000 CACHE STRING "Inputs each fuzz target runs under ctest")
set(PLOVAN_FUZZ_CI_SEED 23 CACHE STRING "libFuzzer seed of the ctest fuzz runs")

function(plovan_add_fuzzing)
  if(NOT PLOVAN_FUZZ OR NOT TARGET plovan_core OR NOT TARGET plovan_juce)
    return()
  endif()
  find_program(PLOVAN_CLANG clang-14 clang)
  find_program(PLOVAN_CLANGXX clang++-14 clang++)
  if(NOT PLOVAN_CLANG OR NOT PLOVAN_CLANGXX)
    message(WARNING "clang not found: fuzz targets are not built (scripts/install-deps.sh installs it)")
    return()
  endif()

  set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
  # What the fuzz build needs from this one, known only at generate time.
  file(GENERATE OUTPUT ${fuzz_dir}/imports.cmake CONTENT "\
set(PLOVAN_NEURAL_SOURCES [==[$<TARGET_PROPERTY:neural,SOURCES>]==])
set(PLOVAN_CORE_SOURCES [==[$<TARGET_PROPERTY:plovan_dsp,SOURCES>;$<TARGET_PROPERTY:plovan_core,SOURCES>]==])
set(PLOVAN_CORE_INCLUDES [==[$<TARGET_PROPERTY:plovan_core,INCLUDE_DIRECTORIES>]==])
set(PLOVAN_CORE_DEFINITIONS [==[$<TARGET_PROPERTY:plovan_core,COMPILE_DEFINITIONS>;$<TARGET_PROPERTY:plovan_juce,INTERFACE_COMPILE_DEFINITIONS>]==])
set(PLOVAN_JUCE_ARCHIVE [==[$<TARGET_FILE:plovan_juce>]==])
set(PLOVAN_RESOURCES_ARCHIVE [==[$<TARGET_FILE:plovan_resources>]==])
set(PLOVAN_ARCH_FLAGS [==[${PLOVAN_ARCH_FLAGS}]==])
")
  # The wrapper target loads the plug-in binaries this build makes.
  if(TARGET Plovan_VST3 AND TARGET Plovan_LV2)
    get_target_property(juce_modules juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    file(GENERATE OUTPUT ${fuzz_dir}/wrappers.cmake CONTENT "\
set(PLOVAN_WRAPPER_DEFINITIONS [==[PLOVAN_VST3_BINARY=\"$<TARGET_FILE:Plovan_VST3>\";PLOVAN_LV2_BINARY=\"$<TARGET_FILE:Plovan_LV2>\";PLOVAN_LV2_BUNDLE=\"$<TARGET_FILE_DIR:Plovan_LV2>\"]==])
set(PLOVAN_VST3_SDK_INCLUDE [==[${juce_modules}/juce_audio_processors/format_types/VST3_SDK]==])
")
  else()
    file(GENERATE OUTPUT ${fuzz_dir}/wrappers.cmake CONTENT "")
  endif()

  include(ExternalProject)
  ExternalProject_Add(plovan_fuzz_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/fuzz
    BINARY_DIR ${fuzz_dir}/build
    CMAKE_ARGS -DCMAKE_C_COMPILER=${PLOVAN_CLANG}
               -DCMAKE_CXX_COMPILER=${PLOVAN_CLANGXX}
               -DCMAKE_BUILD_TYPE=Release
               -DPLOVAN_IMPORTS=${fuzz_dir}/imports.cmake
               -DPLOVAN_WRAPPER_IMPORTS=${fuzz_dir}/wrappers.cmake
               -DPLOVAN_UNITY_BUILDS=${PLOVAN_UNITY_BUILDS}
               -DPLOVAN_UNITY_BATCH_SIZE=${PLOVAN_UNITY_BATCH_SIZE}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    DEPENDS plovan_juce plovan_resources)

  if(PLOVAN_BUILD_TESTS)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzzer.cpp)
    foreach(src ${fuzzers})
      get_filename_component(stem ${src} NAME_WE)
      string(REGEX REPLACE "_fuzzer$" "" name ${stem})
      # DISPLAY names no server, so the JUCE in a target never reaches the X
      # server of a GUI test running beside it.
      add_test(NAME fuzz_${name}
        COMMAND ${CMAKE_COMMAND} -E env HOME=${fuzz_dir}/home/${name} DISPLAY=:headless
                bash ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh --build-dir ${fuzz_dir}/build
                     --runs ${PLOVAN_FUZZ_CI_RUNS} --seed ${PLOVAN_FUZZ_CI_SEED} --timeout 30 ${name})
      set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 600)
    endforeach()
  endif()
endfunction()
