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
#endif

/* Blocks smaller than this are not worth a system call. */
#define QUARVO_LARGE_PAGE_MIN ((size_t)4 << 20)
/* The large-page size the hint is aligned to. */
#define QUARVO_LARGE_PAGE ((uintptr_t)2 << 20)

/* Hint large pages for [p, p + size) when it came from the heap (hooks null
 * or none installed) and is large. */
static inline void quarvo_prefer_large_pages(const quarvo_alloc_t *hooks, void *p, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (hooks && (hooks->allocate || hooks->reallocate || hooks->release)) return;
    if (!p || size < QUARVO_LARGE_PAGE_MIN) return;
    const uintptr_t from = ((uintptr_t)p + QUARVO_LARGE_PAGE - 1) & ~(QUARVO_LARGE_PAGE - 1);
    const uintptr_t to = ((uintptr_t)p + size) & ~(QUARVO_LARGE_PAGE - 1);
    if (to > from) madvise((void *)from, to - from, MADV_HUGEPAGE);
#else
    (void)hooks;
    (void)p;
    (void)size;
#endif
}

#endif /* QUARVO_PAGES_H */
