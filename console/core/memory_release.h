// Gives the memory the allocator keeps free back to the system. A month's
// listing, sort or storyline frees hundreds of megabytes at once, scattered
// over the worker threads' heaps, which the C library would otherwise keep
// for later; called off the window thread after such work (it takes a few
// milliseconds).
#pragma once

namespace ombrel {

void release_free_memory();

}  // namespace ombrel
