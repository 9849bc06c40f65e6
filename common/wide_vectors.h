#pragma once
// Marks a hot loop's function to be built twice, once for processors with
// AVX2 (gathers, 256-bit lanes) and once portable, the loader choosing by
// the processor. Both give the same results. clang accepts target_clones only
// on a member's first declaration, so its builds take the portable version
// alone; the clone's resolver also runs before ThreadSanitizer's runtime is
// up, which crashes a sanitised program at load: one version there too.
#if defined(__clang__) || defined(__SANITIZE_THREAD__) || !(defined(__x86_64__) || defined(__i386__))
#define M1_AVX2_CLONES
#else
#define M1_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
