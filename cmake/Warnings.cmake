# Every target of our own builds with -Wall -Wextra, and a warning fails the
# build. JUCE's module sources are compiled into plovan_juce, the plug-in's
# shared-code target and its format wrappers (and JUCE's helper programs): they
# keep their own flags, since a JUCE upgrade must not break our build.
option(PLOVAN_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors" ON)

set(PLOVAN_WARNING_FLAGS -Wall -Wextra)
if(PLOVAN_WARNINGS_AS_ERRORS)
  list(APPEND PLOVAN_WARNING_FLAGS -Werror)
endif()

# Targets that compile JUCE's sources, or sources JUCE generates.
set(PLOVAN_FOREIGN_TARGET_PATTERN "^(plovan_juce|plovan_resources|juce_.*|Plovan|Plovan_.*)$")
# The sanitized copies of our targets (cmake/Sanitizers.cmake) compile the same
# sources, which the plain build checks; GCC's sanitizer instrumentation makes
# -Wmaybe-uninitialized report false positives inside libstdc++.
set(PLOVAN_SANITIZED_TARGET_PATTERN "_asan$")

function(plovan_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    plovan_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists.txt, when every target
# exists, so that targets added later anywhere in the tree are covered too.
function(plovan_apply_warning_flags)
  plovan_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(INTERFACE_LIBRARY|UTILITY)$" OR target MATCHES "${PLOVAN_FOREIGN_TARGET_PATTERN}"
       OR target MATCHES "${PLOVAN_SANITIZED_TARGET_PATTERN}")
      continue()
    endif()
    target_compile_options(${target} PRIVATE ${PLOVAN_WARNING_FLAGS})
  endforeach()
  # The plug-in's entry point is ours, though its target also compiles JUCE.
  if(TARGET Plovan)
    get_target_property(plugin_sources Plovan SOURCES)
    foreach(src ${plugin_sources})
      if(src MATCHES "/source/plugin/")
        set_property(SOURCE ${src} TARGET_DIRECTORY Plovan APPEND PROPERTY COMPILE_OPTIONS ${PLOVAN_WARNING_FLAGS})
      endif()
    endforeach()
  endif()
endfunction()
