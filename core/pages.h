/*
 * Page hints for the large arrays of a parse. Private to core/.
 *
 * The index and the node array of a large document are fresh memory each
 * parse, written front to back once. With the system's ordinary 4 KiB pages
 * every page costs a fault when first written; asking for large pages on
 * such a block makes that one fault per 2 MiB. Only a hint: where the
 * system has no large pages, or says no, nothing changes.
 */
#ifndef QUARVO_PAGES_H
#define QUARVO_PAGES_H

#include "quarvo_internal.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

/* Blocks smaller than this are not worth a system call. */
#define QUARVO_LARGE_PAGE_MIN ((size_t)4 << 20)

/* Hint large pages for the block [p, p + size) when it came from the heap
 * (hooks null or none installed) and is large. The hint covers every page
 * the block touches, not just its large-page-aligned middle: a heap block
 * this large has a mapping of its own, and a hint on part of it would
 * split that mapping in two, after which growing the block can no longer
 * move the mapping and must copy it instead. */
static inline void quarvo_prefer_large_pages(const quarvo_alloc_t *hooks, void *p, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (hooks && (hooks->allocate || hooks->reallocate || hooks->release)) return;
    if (!p || size < QUARVO_LARGE_PAGE_MIN) return;
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t from = (uintptr_t)p & ~(page - 1);
    const uintptr_t to = ((uintptr_t)p + size + page - 1) & ~(page - 1);
    madvise((void *)from, to - from, MADV_HUGEPAGE);
#else
    (void)hooks;
    (void)p;
    (void)size;
#endif
}

#endif /* QUARVO_PAGES_H */
