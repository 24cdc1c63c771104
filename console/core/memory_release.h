// Gives the memory the allocator keeps free back to the system. A month's
// listing, sort or storyline frees hundreds of megabytes at once, scattered
// over the worker threads' heaps, which the C library would otherwise keep
// for later; called off the window thread after such work (it takes a few
// milliseconds).
#pragma once

namespace ombrel {

void release_free_memory();

// At most this many heaps for all threads. By default the C library gives
// threads heaps of their own (up to eight per core), and each keeps what
// its thread freed: after a month's sort spread over a dozen threads that is
// hundreds of megabytes no thread uses. Measured over a million events, the
// event tabs held 258 MB that way against 109 MB with four heaps, for the
// same speed. The limit is fixed when the first thread takes a heap, so the
// console's programs set it as they load (CONSOLE_HEAPS, before main); a
// later call changes nothing.
void limit_heaps(int count);
inline constexpr int CONSOLE_HEAPS = 4;

}  // namespace ombrel
