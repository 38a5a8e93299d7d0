# The plug-in: the processor library and the LV2 / VST3 / Standalone targets.

# Embedded artwork, calibration table and factory presets (the BinaryData namespace).
juce_add_binary_data(plovan_resources
  HEADER_NAME BinaryData.h
  NAMESPACE BinaryData
  SOURCES
    ${PROJECT_SOURCE_DIR}/resources/images/PedalBackground.png
    ${PROJECT_SOURCE_DIR}/resources/images/PedalBackgroundOff.png
    ${PROJECT_SOURCE_DIR}/resources/images/KnobIsolated.png
    ${PROJECT_SOURCE_DIR}/resources/interface_calibration_table.json
    ${PROJECT_SOURCE_DIR}/resources/presets/classic_chorus.preset
    ${PROJECT_SOURCE_DIR}/resources/presets/deep_warble.preset
    ${PROJECT_SOURCE_DIR}/resources/presets/subtle_double.preset)
set_target_properties(plovan_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The processor, its helpers and the editor with its panels, compiled once
# against the JUCE headers. It holds
# no JUCE module code: the plug-in gets that from juce_add_plugin, tests and tools
# from plovan_juce. It must not use the JucePlugin_* macros for the same reason.
file(GLOB PLOVAN_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/plugin/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/plugin/*.h
  ${CMAKE_CURRENT_SOURCE_DIR}/shared/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/shared/*.h
  ${CMAKE_CURRENT_SOURCE_DIR}/editor/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/editor/*.h)
add_library(plovan_core STATIC ${PLOVAN_CORE_SOURCES})
target_include_directories(plovan_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(plovan_core PUBLIC plovan_dsp plovan_juce_headers plovan_resources
  nlohmann_json::nlohmann_json)
target_compile_options(plovan_core PRIVATE -Wall -Wextra)
set_target_properties(plovan_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The identity below is stored in hosts' sessions: never change it.
set(PLOVAN_LV2_URI "https://${PLOVAN_MAKER_HOST}/plugins/plovan")

juce_add_plugin(Plovan
  PRODUCT_NAME "Plovan"
  PLUGIN_NAME "Plovan"
  COMPANY_NAME "Tarnwick"
  COMPANY_WEBSITE "https://${PLOVAN_MAKER_HOST}"
  VERSION 1.0.9
  DESCRIPTION "Analog stereo chorus pedal"
  PLUGIN_MANUFACTURER_CODE Trnw
  PLUGIN_CODE Plvn
  BUNDLE_ID com.tarnwick.plovan
  LV2URI "${PLOVAN_LV2_URI}"
  FORMATS LV2 VST3 Standalone
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS FALSE
  VST3_CATEGORIES Fx Modulation
  NEEDS_CURL TRUE
  NEEDS_WEB_BROWSER FALSE
  COPY_PLUGIN_AFTER_BUILD FALSE)

# The VST3 and LV2 wrappers are compiled from a mended copy (cmake/JucePatches.cmake).
plovan_patch_juce_wrappers()

# Only the entry point lives in the plug-in target itself; it alone may use the
# JucePlugin_* macros.
target_sources(Plovan PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugin/entry/PluginEntry.cpp)
target_compile_definitions(Plovan PUBLIC JucePlugin_LV2URI="${PLOVAN_LV2_URI}")
target_link_libraries(Plovan
  PRIVATE plovan_core plovan_juce_headers
  PUBLIC juce::juce_recommended_config_flags)
foreach(module ${PLOVAN_JUCE_MODULES})
  target_link_libraries(Plovan PRIVATE juce::${module})
endforeach()

# The format wrappers link the JUCE modules (in the shared-code archive) before
# plovan_core and its libraries; name the archive once more after them so JUCE
# symbols that only the processor code uses are found, whatever it uses next.
foreach(wrapper Plovan_VST3 Plovan_LV2 Plovan_Standalone)
  target_link_libraries(${wrapper} PRIVATE plovan_core plovan_dsp plovan_resources "$<TARGET_FILE:Plovan>")
endforeach()

add_subdirectory(${PROJECT_SOURCE_DIR}/tools/host ${CMAKE_BINARY_DIR}/tools/host)
