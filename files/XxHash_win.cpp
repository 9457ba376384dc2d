// No Windows build of libxxhash is packaged: its header also holds the implementation.
#pragma GCC diagnostic ignored "-Wunused-function"
#define XXH_STATIC_LINKING_ONLY
#define XXH_IMPLEMENTATION
#include <xxhash.h>
