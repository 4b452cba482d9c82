#pragma once
// Hot loops are built twice on x86-64: for the baseline CPU and for CPUs with AVX2 and BMI2
// (x86-64-v3, most machines since 2013); the loader picks the one the machine can run.
// Clang builds (the fuzz targets) keep one version: clang wants the clones named on every
// declaration, and an ifunc resolver runs before the sanitizers are set up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
#define TESVAR_HOT_PATH [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define TESVAR_HOT_PATH
#endif
