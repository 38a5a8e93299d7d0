# Every test program is linked a second time with AddressSanitizer and
# UndefinedBehaviorSanitizer (target <test>_asan, ctest name <test>_asan, label
# "asan"), so that scripts/test.sh, and with it CI, runs the whole suite under
# both. Only our libraries are instrumented: the twins link the plain program's
# own objects (test code is compiled once; under the sanitizers it took over a
# third of the whole build), sanitized copies of our libraries (<library>_asan)
# and the same uninstrumented JUCE library (plovan_juce) and embedded resources
# as the plain tests. ASan intercepts malloc and free process-wide, so heap
# blocks that the test code or JUCE allocates still get red zones and are
# checked on free. A test that runs less under the sanitizers asks
# testsupport::sanitizedBuild() at run time.
option(PLOVAN_ASAN_TESTS "Also run every test under AddressSanitizer and UndefinedBehaviorSanitizer" ON)

# The copies are made in the top-level directory, which must see every imported
# target our libraries link.
find_package(Threads REQUIRED)

# -O2 as in a release build (the numeric tests compare against plain references
# with tight bounds, and contracted multiply-adds differ at lower levels); -g1
# gives line numbers in reports. GCC leaves float-to-integer overflow out of
# -fsanitize=undefined; outside input reaches such conversions, so it is named.
set(PLOVAN_ASAN_OPTIMISATION -O2 CACHE STRING "Optimisation level of the sanitized test build")
set(PLOVAN_ASAN_COMPILE_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer
  ${PLOVAN_ASAN_OPTIMISATION} -g1 -Wno-maybe-uninitialized)
set(PLOVAN_ASAN_LINK_FLAGS -fsanitize=address,undefined,float-cast-overflow)

# Our libraries that get a sanitized copy. A new library of our own that tests
# link belongs here.
set(PLOVAN_ASAN_LIBRARIES neural neural_all plovan_dsp plovan_core plovan_host test_support)

# Run-time options of the sanitized tests:
# - halt_on_error / -fno-sanitize-recover: the first report ends the program
#   with a failing exit code (ASan 66, UBSan by abort), so ctest fails the test.
# - detect_container_overflow=0: JUCE and part of libstdc++ are not
#   instrumented; a container annotated in one object and grown in another
#   gives false reports (libstdc++ does not annotate by default; this keeps it
#   so if a future toolchain does).
# - The ODR check stays on: each program links one static copy of our code; the
#   plug-in bundles the host tests load hold another, but uninstrumented and
#   hidden, so the two never register the same global.
# - An absurd allocation request stops the test (allocator_may_return_null=0):
#   input-sized allocations are bounded before they are made.
# - new_delete_type_mismatch stays on: the JUCE library is compiled with the same
#   JUCE configuration as our code, so a sized delete that disagrees with its
#   allocation is a real fault.
# - LeakSanitizer reports leaks at exit; lsan.supp names the ones that are not
#   ours. Tests labelled "gui" run without it: JUCE opens the X11 libraries with
#   dlopen and closes them again, so their caches are reported from an unknown
#   module that no suppression can name.
set(PLOVAN_ASAN_OPTIONS
  "halt_on_error=1:exitcode=66:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:detect_container_overflow=0")
set(PLOVAN_UBSAN_OPTIONS "halt_on_error=1:print_stacktrace=1")
set(PLOVAN_LSAN_OPTIONS "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")

# The name to link in a sanitized program for a link item of a plain one.
function(plovan_asan_map_items out)
  set(mapped "")
  foreach(item ${ARGN})
    foreach(lib ${PLOVAN_ASAN_LIBRARIES})
      string(REGEX REPLACE "(^|[:,])${lib}(>|$)" "\\1${lib}_asan\\2" item "${item}")
    endforeach()
    list(APPEND mapped "${item}")
  endforeach()
  set(${out} "${mapped}" PARENT_SCOPE)
endfunction()

# A sanitized copy of one of our libraries, made once the library is complete.
function(plovan_asan_copy_library lib)
  if(NOT TARGET ${lib} OR TARGET ${lib}_asan)
    return()
  endif()
  get_target_property(type ${lib} TYPE)
  get_target_property(source_dir ${lib} SOURCE_DIR)
  if(type STREQUAL "INTERFACE_LIBRARY")
    add_library(${lib}_asan INTERFACE)
  else()
    get_target_property(sources ${lib} SOURCES)
    set(absolute_sources "")
    foreach(src ${sources})
      if(NOT IS_ABSOLUTE "${src}" AND NOT src MATCHES "^\\$<")
        set(src "${source_dir}/${src}")
      endif()
      list(APPEND absolute_sources "${src}")
    endforeach()
    if(type STREQUAL "OBJECT_LIBRARY")
      add_library(${lib}_asan OBJECT ${absolute_sources})
    else()
      add_library(${lib}_asan STATIC ${absolute_sources})
    endif()
    foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES POSITION_INDEPENDENT_CODE)
      get_target_property(value ${lib} ${prop})
      if(NOT value STREQUAL "value-NOTFOUND")
        set_property(TARGET ${lib}_asan PROPERTY ${prop} "${value}")
      endif()
    endforeach()
    get_target_property(links ${lib} LINK_LIBRARIES)
    if(links)
      plovan_asan_map_items(links ${links})
      set_property(TARGET ${lib}_asan PROPERTY LINK_LIBRARIES "${links}")
    endif()
    target_compile_options(${lib}_asan PRIVATE ${PLOVAN_ASAN_COMPILE_FLAGS})
  endif()
  foreach(prop INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
               INTERFACE_LINK_OPTIONS INTERFACE_COMPILE_FEATURES)
    get_target_property(value ${lib} ${prop})
    if(NOT value STREQUAL "value-NOTFOUND")
      set_property(TARGET ${lib}_asan PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  get_target_property(interface_links ${lib} INTERFACE_LINK_LIBRARIES)
  if(interface_links)
    plovan_asan_map_items(interface_links ${interface_links})
    set_property(TARGET ${lib}_asan PROPERTY INTERFACE_LINK_LIBRARIES "${interface_links}")
  endif()
endfunction()

# Called once at the end of the top-level CMakeLists.txt.
function(plovan_asan_copy_libraries)
  if(NOT PLOVAN_ASAN_TESTS)
    return()
  endif()
  foreach(lib ${PLOVAN_ASAN_LIBRARIES})
    plovan_asan_copy_library(${lib})
  endforeach()
endfunction()

# Settings the caller of plovan_add_test may add after it returns (libraries,
# build dependencies, the test's environment, labels and scheduling; added
# sources and definitions reach the twin in the plain program's objects), and
# the sanitizer options, which depend on the labels.
function(plovan_asan_copy_late_settings name)
  set(twin ${name}_asan)
  get_target_property(links ${name} LINK_LIBRARIES)
  get_target_property(twin_links ${twin} LINK_LIBRARIES)
  plovan_asan_map_items(links ${links})
  foreach(item ${links})
    if(NOT item IN_LIST twin_links)
      target_link_libraries(${twin} PRIVATE ${item})
    endif()
  endforeach()
  get_target_property(deps ${name} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(${twin} ${deps})
  endif()

  get_test_property(${name} LABELS labels)
  if(labels)
    set_property(TEST ${twin} APPEND PROPERTY LABELS ${labels})
  endif()
  foreach(prop RUN_SERIAL DISABLED TIMEOUT RESOURCE_LOCK COST)
    get_test_property(${name} ${prop} value)
    if(value)
      set_tests_properties(${twin} PROPERTIES ${prop} "${value}")
    endif()
  endforeach()
  # The plain test's environment, with a home of the twin's own.
  get_test_property(${name} ENVIRONMENT environment)
  string(REPLACE "${PLOVAN_TEST_HOME_ROOT}/${name}" "${PLOVAN_TEST_HOME_ROOT}/${twin}" environment "${environment}")
  set(asan_options "${PLOVAN_ASAN_OPTIONS}:detect_leaks=1")
  if("gui" IN_LIST labels)
    set(asan_options "${PLOVAN_ASAN_OPTIONS}:detect_leaks=0")
  endif()
  set_tests_properties(${twin} PROPERTIES ENVIRONMENT "${environment};ASAN_OPTIONS=${asan_options};UBSAN_OPTIONS=${PLOVAN_UBSAN_OPTIONS};LSAN_OPTIONS=${PLOVAN_LSAN_OPTIONS}")
endfunction()

# The sanitized twin of a test made by plovan_add_test (same arguments).
function(plovan_add_asan_test name)
  if(NOT PLOVAN_ASAN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;LAUNCHER" ${ARGN})
  set(twin ${name}_asan)
  plovan_asan_map_items(libs ${ARG_LIBS})
  # The plain program's objects, sources added after this call included.
  add_executable(${twin} $<TARGET_OBJECTS:${name}>)
  target_link_libraries(${twin} PRIVATE test_support_asan ${libs} GTest::gtest GTest::gtest_main GTest::gmock)
  target_link_options(${twin} PRIVATE ${PLOVAN_ASAN_LINK_FLAGS} ${PLOVAN_TEST_LINK_OPTIONS})
  file(MAKE_DIRECTORY ${PLOVAN_TEST_HOME_ROOT}/${twin})
  add_test(NAME ${twin} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${twin}>)
  set_tests_properties(${twin} PROPERTIES
    ENVIRONMENT "HOME=${PLOVAN_TEST_HOME_ROOT}/${twin};XDG_CONFIG_HOME=${PLOVAN_TEST_HOME_ROOT}/${twin}/.config;${PLOVAN_TEST_ISOLATION_ENV}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    LABELS "asan")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL plovan_asan_copy_late_settings [[${name}]])")
endfunction()
