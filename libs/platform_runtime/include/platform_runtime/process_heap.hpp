// How the process's heap gives memory back. A trading session allocates and
// frees large transient buffers all day (history pages, frame storage of
// closed panes); with glibc's default, freeing one large block raises the
// size from which blocks get a mapping of their own, so later large buffers
// come from the heap, where the space they leave between long-lived small
// objects stays resident: a long session's resident memory grew by a third
// at the same tabs. Call once at start, before threads allocate.
#pragma once

#include <chrono>
#include <cstddef>

namespace torvelane::platform_runtime {

// Blocks of this size or more get a mapping of their own, returned to the
// system when freed.
inline constexpr std::size_t HEAP_OWN_MAPPING_BYTES = 256 * 1024;
// Free space at the heap's end beyond this is returned at once.
inline constexpr std::size_t HEAP_TRIM_BYTES = 1024 * 1024;

// How often a running terminal gives its heap's free pages back.
inline constexpr std::chrono::seconds HEAP_RETURN_PERIOD{60};

// Fixes both sizes (a fixed size also stops glibc from moving it); nothing
// on a C library without the settings. False when the library refused.
bool keep_heap_returnable();

// Gives the whole free pages inside the heap back to the system, which the
// trim size alone never does for space between objects still in use (a
// 20-minute session held 52 MB of them). A walk of the heap: a few
// milliseconds for a hundred megabytes, so not for every frame.
void return_free_heap();

}  // namespace torvelane::platform_runtime
