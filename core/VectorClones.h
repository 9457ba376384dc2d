// Marks a hot loop to be built twice, for AVX2 and for plain x86-64; the loader picks the one
// the processor can run. The loader's choice (ifunc) exists for ELF only, not for Windows.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define VELMORA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELMORA_VECTOR_CLONES
#endif
