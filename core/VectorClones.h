// Hot loops built twice, for AVX2 and for plain x86-64, and run in the form the processor can.
//
// A loop is written once as a function marked VELMORA_VECTOR_CLONES, then VELMORA_VECTOR_CHOICE
// names the function that callers use. On ELF systems the loader picks the form (ifunc, through
// target_clones); elsewhere (Windows) the choice is made at run time, once, by asking the
// processor, and every later call goes straight to the chosen form.
#pragma once

namespace velmora::core {

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define VELMORA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define VELMORA_VECTOR_CHOICE(ret, name, loop, params, args)                                       \
    inline ret name params {                                                                       \
        return loop args;                                                                          \
    }
#elif defined(__GNUC__) && defined(__x86_64__)
// Inlined into both forms below, so each is compiled for its own processor.
#define VELMORA_VECTOR_CLONES inline __attribute__((always_inline))
#define VELMORA_VECTOR_CHOICE(ret, name, loop, params, args)                                       \
    __attribute__((target("avx2"))) ret name##Avx2 params {                                        \
        return loop args;                                                                          \
    }                                                                                              \
    ret name##Plain params {                                                                       \
        return loop args;                                                                          \
    }                                                                                              \
    ret name params {                                                                              \
        static ret(*const chosen) params =                                                         \
            (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) ? name##Avx2 : name##Plain;     \
        return chosen args;                                                                        \
    }
#else
#define VELMORA_VECTOR_CLONES
#define VELMORA_VECTOR_CHOICE(ret, name, loop, params, args)                                       \
    inline ret name params {                                                                       \
        return loop args;                                                                          \
    }
#endif

} // namespace velmora::core
