#pragma once

// Whether the hand-vectorised x86-64 paths are built: the target and target_clones attributes
// (GCC and clang) with the <immintrin.h> intrinsics. Elsewhere every user keeps its plain loop,
// which gives the same results. The sanitizer and fuzz builds take these paths too (the
// ThreadSanitizer build all but the clones, below), so the code that ships is the code they check.
#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVEL_X86_SIMD 1
#else
#define QUORVEL_X86_SIMD 0
#endif

// The target_clones versions, picked by a resolver the loader runs while it relocates the program.
// GCC's ThreadSanitizer instruments that resolver too, which then calls into the sanitizer before
// its calls are bound and crashes at start; that build keeps the plain loop (those loops only touch
// their caller's data, so there is nothing for it to check in them).
#if QUORVEL_X86_SIMD && !defined(__SANITIZE_THREAD__)
#define QUORVEL_X86_CLONES 1
#else
#define QUORVEL_X86_CLONES 0
#endif
