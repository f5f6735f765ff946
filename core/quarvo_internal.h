/*
 * Private to core/: memory, the structural index, the tree builder and the
 * token routines. The core's own tests include it; nothing else should.
 */
#ifndef QUARVO_INTERNAL_H
#define QUARVO_INTERNAL_H

#include "quarvo.h"

/*==============================================================================
 * Memory (document.cpp)
 *============================================================================*/

/* Each goes through the hook when one is set, else the heap. hooks may be
 * NULL. */
void *quarvo_mem_alloc(const quarvo_alloc_t *hooks, size_t size);
void *quarvo_mem_realloc(const quarvo_alloc_t *hooks, void *ptr, size_t old_size,
                         size_t new_size);
void quarvo_mem_free(const quarvo_alloc_t *hooks, void *ptr);

/* 8-byte aligned memory living as long as the document; NULL when out of
 * memory (the arena is then unchanged). */
void *quarvo_arena_alloc(quarvo_doc_t *doc, uint64_t size);

/* Make node_capacity at least needed: 128 first, then doubling (or needed
 * when more). Fails, changing nothing, on 0xFFFFFFFE nodes or more. */
bool quarvo_nodes_reserve(quarvo_doc_t *doc, uint64_t needed);

/* quarvo_parse with allocator hooks installed before anything but the record
 * is allocated. hooks may be NULL (the heap). */
quarvo_doc_t *quarvo_parse_with(const quarvo_alloc_t *hooks, const char *input,
                                uint64_t length);

/*==============================================================================
 * Structural index (scan.cpp)
 *============================================================================*/

/* Byte offsets of every token: structural characters, both quotes of each
 * string, and the first byte of every other run of token bytes. */
typedef struct quarvo_index_t {
    uint32_t *offsets; /* strictly increasing */
    uint64_t count;    /* entries recorded */
    uint64_t capacity; /* room, in entries */
    const quarvo_alloc_t *alloc;
    bool utf8;         /* set by a complete scan: it checked the whole input
                          and found well-formed UTF-8 (false: found otherwise,
                          or did not check) */
} quarvo_index_t;

/* Outcome of a scan that decides without the builder. */
typedef enum quarvo_scan_status_t {
    QUARVO_SCAN_COMPLETE = 0, /* ended outside a string with >= 1 entry */
    QUARVO_SCAN_NOMEM = 1,    /* the index could not grow */
    QUARVO_SCAN_EARLY = 2,    /* ended inside a string, at a control byte in a
                                 string, or found no token */
} quarvo_scan_status_t;

/* Scan input into index (allocated by the caller, count 0). The reference
 * byte-at-a-time scan. */
quarvo_scan_status_t quarvo_scan_bytes(quarvo_index_t *index, const char *input,
                                       uint64_t length);

/* The scan quarvo_parse uses; the fastest available on this machine, giving
 * exactly the index and status of quarvo_scan_bytes. */
quarvo_scan_status_t quarvo_scan(quarvo_index_t *index, const char *input,
                                 uint64_t length);

/*==============================================================================
 * Tree builder (builder.cpp)
 *============================================================================*/

/* Walk a complete index, write the nodes, and record the outcome in doc. */
bool quarvo_build_tree(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index);

/*==============================================================================
 * Token routines
 *============================================================================*/

/* string.cpp: fill node from the string whose quotes stand at open_offset
 * and close_offset. On failure stores 1, 4, 5, 15 or 16 in doc->error. */
bool quarvo_parse_string(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                         uint32_t open_offset, uint32_t close_offset);

/* string.cpp: the same, for input that a scan found well-formed UTF-8
 * (index->utf8): the content's UTF-8 is not checked again. For the AVX2
 * builder, whose own test takes every string that holds no backslash,
 * except a short one (under 32 bytes) that starts in the input's first 32
 * bytes: any other string that comes here is taken to hold one and is
 * decoded at once, without a first scan (one that held none would get an
 * equal copy). */
bool quarvo_parse_string_in_utf8(quarvo_doc_t *doc, quarvo_node_t *node, const char *input,
                                 uint32_t open_offset, uint32_t close_offset);

/* string.cpp: four hex digits (either case) at p into *out (0..0xFFFF). */
bool quarvo_read_hex4(const char *p, uint32_t *out);

/* number.cpp: fill node from the number token [start, end), which may end in
 * whitespace. On failure stores 6 (or 1) in doc->error. */
bool quarvo_parse_number(quarvo_doc_t *doc, quarvo_node_t *node, const char *start,
                         const char *end);

/* number.cpp: w x 10^q as a correctly rounded double, or false (declined). */
bool quarvo_fast_double(uint64_t w, int32_t q, bool truncated, double *out);

#endif /* QUARVO_INTERNAL_H */
