# Builds for AVX2 + FMA when the build machine runs them, so the neural
# models get full-width multiply-adds; otherwise stays on the x86-64 baseline.
include(CheckCXXSourceRuns)

option(PLOVAN_USE_AVX2 "Build for x86-64-v3 (AVX2, FMA) when the build machine supports it" ON)

set(PLOVAN_ARCH_FLAGS "")
if(PLOVAN_USE_AVX2 AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(CMAKE_REQUIRED_FLAGS "-march=x86-64-v3")
  check_cxx_source_runs("
    int main() {
      __builtin_cpu_init();
      return (__builtin_cpu_supports(\"avx2\") && __builtin_cpu_supports(\"fma\")) ? 0 : 1;
    }" PLOVAN_HOST_HAS_AVX2_FMA)
  unset(CMAKE_REQUIRED_FLAGS)
  if(PLOVAN_HOST_HAS_AVX2_FMA)
    set(PLOVAN_ARCH_FLAGS -march=x86-64-v3)
  endif()
endif()

add_compile_options(${PLOVAN_ARCH_FLAGS})
