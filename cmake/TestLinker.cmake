# Test programs each link the whole JUCE library statically, twice over with
# their sanitized twins: the gold linker does that in a fraction of the default
# linker's time. The shipped plug-in and tools keep the default linker.
include(CheckLinkerFlag)

option(PLOVAN_TEST_GOLD_LINKER "Link test programs with gold when the toolchain has it" ON)

set(PLOVAN_TEST_LINK_OPTIONS "")
if(PLOVAN_TEST_GOLD_LINKER)
  check_linker_flag(CXX -fuse-ld=gold PLOVAN_HAVE_GOLD_LINKER)
  if(PLOVAN_HAVE_GOLD_LINKER)
    set(PLOVAN_TEST_LINK_OPTIONS -fuse-ld=gold)
  endif()
endif()
