// The process's heap as the operating system sees it.
#pragma once

namespace rn {

// Hands the heap's free pages back to the system. The allocator keeps memory
// that was freed (by every thread's arena) for later use, so after many
// sessions have ended the process would go on holding their peak; this makes
// its resident size follow what is in use again. Any thread; walks every
// arena under its lock, about a millisecond for tens of megabytes, so call
// it after a batch of frees, not after each.
void ReturnFreeMemory();

}  // namespace rn
