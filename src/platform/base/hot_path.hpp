#pragma once
// Hot loops are built twice on x86-64: for the baseline CPU and for CPUs with AVX2 and BMI2
// (x86-64-v3, most machines since 2013); the loader picks the one the machine can run.
// Clang builds (the fuzz targets) and sanitizer builds keep one version: clang wants the clones
// named on every declaration, and the loader runs the version picker before a sanitizer's
// runtime is set up (ThreadSanitizer crashes there).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define TESVAR_HOT_PATH [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define TESVAR_HOT_PATH
#endif
