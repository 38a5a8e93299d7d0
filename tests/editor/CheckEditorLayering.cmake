# The processor and the signal chain know nothing of the editor: no file under
# source/plugin/ or source/dsp/ includes an editor header, except the
# processor's own source, which makes the editor in createEditor and may name
# only the editor's header for it.
file(GLOB_RECURSE sources ${SOURCE_DIR}/plugin/*.cpp ${SOURCE_DIR}/plugin/*.h
                          ${SOURCE_DIR}/dsp/*.cpp ${SOURCE_DIR}/dsp/*.h)
set(faults "")
foreach(source ${sources})
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]editor/")
  get_filename_component(name ${source} NAME)
  foreach(line ${includes})
    if(name STREQUAL "PluginProcessor.cpp" AND line MATCHES "editor/ChorusPlovanEditor\\.h")
      continue()
    endif()
    string(APPEND faults "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "editor headers included below the editor:${faults}")
endif()
