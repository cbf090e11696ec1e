/*
 * Releases free heap pages through malloc_trim on glibc; elsewhere does nothing.
 */
#include "core/model/process_memory.h"

#include <malloc.h>

namespace rn {

void ReturnFreeMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace rn
