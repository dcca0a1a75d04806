// Large blocks on large pages. A tool that prints 64 MiB makes a failure
// message and a report five times that size, and each copy is memory the
// process touches for the first time: with 4 KiB pages that is one page
// fault per 4 KiB, 80,000 for each 320 MiB copy, and on a virtual machine
// those faults take most of the run. Blocks of 8 MiB and more (which malloc
// maps fresh from the system) are therefore asked to be backed by 2 MiB
// pages where the system offers them (transparent huge pages, in "always"
// or "madvise" mode): 512 times fewer faults. Smaller blocks are untouched.
//
// This replaces the global operator new and delete with the same malloc and
// free the standard library uses, plus that advice. Sanitizer runtimes
// bring their own operator new and delete, which must stay theirs. Only the
// suite's executables are built with this file, never the runner's
// libraries, and builds with a sanitizer leave it out (CMakeLists.txt).
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLargeBlock = std::size_t{8} << 20;
constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

// The advice covers the whole large pages inside the block; an error (a
// system without them) changes nothing.
void advise_large_pages(void* block, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (start + size) & ~(kLargePage - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

void* operator new(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* block = std::malloc(size)) {
            if (size >= kLargeBlock) advise_large_pages(block, size);
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
