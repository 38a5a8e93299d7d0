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

# The maker's shared helpers sit below the plug-in: nothing under
# source/shared/ includes a plug-in or editor header.
file(GLOB_RECURSE shared ${SOURCE_DIR}/shared/*.cpp ${SOURCE_DIR}/shared/*.h)
foreach(source ${shared})
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](plugin|editor|dsp)/")
  foreach(line ${includes})
    string(APPEND faults "\n  ${source}: ${line}")
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "headers included from a floor above:${faults}")
endif()
