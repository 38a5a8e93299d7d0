# Unity builds: our libraries, their sanitized copies and the fuzz and
# ThreadSanitizer builds of them compile their sources in batches, one compile
# per batch, so that the headers from outside (Eigen, nlohmann-json, JUCE) and
# the templates our code instantiates from them are compiled once per batch
# instead of once per source. Measured on two cores, this took the libraries
# and their sanitized copies from 1170 to under 500 processor-seconds; a
# precompiled header on top made the batches slower, not faster, so a library
# has one only when unity builds are off. Included by the fuzz and
# ThreadSanitizer builds too.
option(PLOVAN_UNITY_BUILDS "Compile our libraries' sources in batches (unity builds)" ON)
set(PLOVAN_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity build")

# Sources compiled on their own, outside any batch:
# - the WaveNet block kernels switch the instruction set for what they include
#   and must see nothing else;
# - a source that defines, in its anonymous namespace, a name that another
#   source of the same library also defines there (a batch holding both would
#   see it twice).
set(PLOVAN_UNITY_ALONE_REGEX "/(a2_fast_kernels[^/]*|lstm|StreamResampler|SettingsPanel)\\.cpp$")

# Makes <target> a unity build (when unity builds are on).
function(plovan_unity_build target)
  if(NOT PLOVAN_UNITY_BUILDS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PLOVAN_UNITY_BATCH_SIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A source in a batch is not the main file, so GCC takes a type from its
    # anonymous namespace, used in a template, for a header's.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "${PLOVAN_UNITY_ALONE_REGEX}")
  if(sources)
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# Our libraries and their sanitized copies (called once at the end of the
# top-level CMakeLists.txt, after the copies are made).
function(plovan_add_library_unity_builds)
  foreach(lib neural plovan_dsp plovan_core plovan_host)
    foreach(target ${lib} ${lib}_asan)
      if(TARGET ${target})
        plovan_unity_build(${target})
      endif()
    endforeach()
  endforeach()
endfunction()
