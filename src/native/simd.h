#pragma once

// Whether the hand-vectorised x86-64 paths are built: the target and target_clones attributes
// (GCC and clang) with the <immintrin.h> intrinsics. Elsewhere every user keeps its plain loop,
// which gives the same results. The sanitizer and fuzz builds take these paths too, so the code
// that ships is the code they check.
#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVEL_X86_SIMD 1
#else
#define QUORVEL_X86_SIMD 0
#endif
