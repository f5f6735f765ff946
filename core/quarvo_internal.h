/*
 * Private to core/: memory, the structural index, the tree builder and the
 * token routines. The core's own tests include it; nothing else should.
 */
#ifndef QUARVO_INTERNAL_H
#define QUARVO_INTERNAL_H

#include "quarvo.h"

/*==============================================================================
 * Byte tests
 *============================================================================*/

/* Bits 9, 10, 13, 32: tab, line feed, carriage return, space. Tested only
 * for bytes <= 0x20. */
#define QUARVO_WS_BITS 0x100002600ull
/* Bits over (byte - 0x2C): 0 ',', 14 ':', 47 '[', 49 ']'. */
#define QUARVO_SEP_BITS 0x2800000004001ull

/* JSON whitespace: space, tab, line feed, carriage return. */
static inline bool quarvo_is_ws(unsigned char b) {
    return b <= 0x20 && ((QUARVO_WS_BITS >> b) & 1);
}

/* A structural character: { } [ ] , : */
static inline bool quarvo_is_structural(unsigned char b) {
    unsigned d = (unsigned)b - 0x2C;
    return (d < 64 && ((QUARVO_SEP_BITS >> d) & 1)) || b == '{' || b == '}';
}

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

/* A zeroed document record for input [0, length) with the hooks (NULL:
 * the heap); NULL when it cannot be allocated. */
quarvo_doc_t *quarvo_doc_new(const quarvo_alloc_t *hooks, const char *input, uint64_t length);

/* The same on the heap with room for `nodes` nodes in the same block, right
 * after the record: nodes points there and node_capacity is nodes (none:
 * NULL and 0). A small document takes one allocation instead of two; the
 * nodes go with the record. */
quarvo_doc_t *quarvo_doc_new_with_nodes(const char *input, uint64_t length, uint64_t nodes);

/* The node array a build starts with, of initial nodes: the record's own
 * when it was made with room for them (a small document's), else a new
 * one; NULL when that cannot be allocated. (Out of the builders' line: a
 * branch on the record's room inside them costs their walk registers.) */
quarvo_node_t *quarvo_nodes_take(quarvo_doc_t *doc, uint64_t initial);

/* Nodes that lie in the record's own block (quarvo_doc_new_with_nodes). */
static inline bool quarvo_nodes_inline(const quarvo_doc_t *doc) {
    return doc->nodes == (const quarvo_node_t *)(doc + 1);
}

/* The nodes of a build whose outcome was overruled: given back, and the
 * record left as if the builder had not run. */
void quarvo_doc_drop_nodes(quarvo_doc_t *doc);

/*==============================================================================
 * The parse (parse.cpp)
 *============================================================================*/

/* quarvo_parse with allocator hooks installed before anything but the record
 * is allocated. hooks may be NULL (the heap). */
quarvo_doc_t *quarvo_parse_with(const quarvo_alloc_t *hooks, const char *input,
                                uint64_t length);

/* quarvo_parse_with, the builder following the scan in steps of step input
 * bytes (a multiple of 64) where the CPU has a scan that checks UTF-8, or
 * the whole scan first when step is 0 or it has none. Same outcome either
 * way, but for the allocations made (and so where running out of memory
 * shows). */
quarvo_doc_t *quarvo_parse_in_steps(const quarvo_alloc_t *hooks, const char *input, uint64_t length,
                                    uint64_t step);

/* Input bytes per step of a parse in steps: the step's input and entries
 * stay in the core's own cache while the builder consumes them. */
#define QUARVO_STEP ((uint64_t)64 << 10)
/* Inputs from this size up are parsed in steps. */
#define QUARVO_STEPS_FROM ((uint64_t)1 << 20)

/*==============================================================================
 * Structural index (scan.cpp)
 *============================================================================*/

struct quarvo_feed_t;

/* Byte offsets of every token: structural characters, both quotes of each
 * string, and the first byte of every other run of token bytes; in an index
 * that is marked, also every backslash and every control byte inside a
 * string (its marks), so that a string whose quotes are neighbours in the
 * index holds neither. */
typedef struct quarvo_index_t {
    uint32_t *offsets; /* strictly increasing */
    uint64_t count;    /* entries recorded */
    uint64_t capacity; /* room, in entries */
    const quarvo_alloc_t *alloc;
    bool fixed;        /* offsets is a buffer of the caller's that cannot
                          grow (a full index then fails as out of memory) */
    bool utf8;         /* set by a complete scan: it checked the whole input
                          and found well-formed UTF-8 (false: found otherwise,
                          or did not check) */
    bool marked;       /* the entries include the marks: set by the scans
                          that mark strings, which are the ones that check
                          UTF-8 */
    struct quarvo_feed_t *feed; /* for a builder: NULL when these are all the
                                   entries, else where the next ones come
                                   from once these are consumed */
} quarvo_index_t;

/* The index a whole scan starts with, in entries: one per 8 input bytes,
 * at least 256. */
static inline uint64_t quarvo_index_capacity(uint64_t length) {
    return length / 8 < 256 ? 256 : length / 8;
}

/* Inputs up to this many bytes are indexed in a buffer on the stack of as
 * many entries: every entry is a byte of its own, so such an index never
 * grows, and the parse allocates nothing for it. */
#define QUARVO_SMALL_INPUT 256u

/* Outcome of a scan that decides without the builder. */
typedef enum quarvo_scan_status_t {
    QUARVO_SCAN_COMPLETE = 0, /* ended outside a string with >= 1 entry */
    QUARVO_SCAN_NOMEM = 1,    /* the index could not grow */
    QUARVO_SCAN_EARLY = 2,    /* ended inside a string, at a control byte in a
                                 string, or found no token */
} quarvo_scan_status_t;

/* Scan input into index (allocated by the caller, count 0). The reference
 * byte-at-a-time scan: strict, a control byte inside a string ends it
 * (EARLY). */
quarvo_scan_status_t quarvo_scan_bytes(quarvo_index_t *index, const char *input,
                                       uint64_t length);

/* The same, taking a control byte inside a string as content like any
 * other: the rules of the scans the parse uses, whose builders refuse such
 * a string. */
quarvo_scan_status_t quarvo_scan_bytes_leaving_controls(quarvo_index_t *index, const char *input,
                                                        uint64_t length);

/* The same, marking strings (index->marked): the rules of the scans that
 * check UTF-8. */
quarvo_scan_status_t quarvo_scan_bytes_marking(quarvo_index_t *index, const char *input, uint64_t length);

/* The scan quarvo_parse uses; the fastest available on this machine, giving
 * exactly the index and status of quarvo_scan_bytes_leaving_controls, or of
 * quarvo_scan_bytes_marking where it marks strings. */
quarvo_scan_status_t quarvo_scan(quarvo_index_t *index, const char *input,
                                 uint64_t length);

/* A scan taken in steps, so that the builder can consume each step's
 * entries while they and the input under them are still in the cache:
 * where the scan stands between two steps. */
typedef struct quarvo_scan_state_t {
    uint64_t pos;       /* input bytes scanned: whole 64-byte blocks until the
                           last step, then the length */
    uint64_t escaped;   /* the block carries (scan.cpp) */
    uint64_t in_string;
    uint64_t token;
    uint64_t dropped;   /* entries recorded by earlier steps and since taken
                           out of the index */
    bool utf8_errors;   /* malformed UTF-8 found in what is scanned so far
                           (a sequence left open at the end is not yet one) */
    alignas(32) unsigned char utf8[3][32]; /* the UTF-8 check's carried vectors */
} quarvo_scan_state_t;

/* One step of a scan that checks UTF-8: the whole 64-byte blocks from
 * state->pos up to limit, or, when limit reaches the length, everything
 * left, after which it returns what quarvo_scan would have returned for the
 * whole input and sets index->utf8. The entries go after those in index. A
 * step that fails (EARLY, NOMEM) leaves state unusable. NULL where the CPU
 * has no such scan. */
typedef quarvo_scan_status_t (*quarvo_scan_step_fn)(quarvo_scan_state_t *state, quarvo_index_t *index,
                                                    const char *input, uint64_t length,
                                                    uint64_t limit);
quarvo_scan_step_fn quarvo_scan_stepper(void);

/* Tokens for a builder that runs while the scan goes on, a step at a time:
 * its window holds the entries scanned and not yet consumed. (The scans in
 * steps check UTF-8, and so mark strings.) */
typedef struct quarvo_feed_t {
    quarvo_scan_state_t scan;
    quarvo_scan_state_t oldest;  /* the scan before the step that recorded the
                                    window's first entry: every entry before
                                    that one the builder has taken */
    quarvo_scan_step_fn step_fn;
    quarvo_index_t window;       /* the builder reads its entries in place */
    const char *input;
    uint64_t length;
    uint64_t step;               /* input bytes per step: a multiple of 64 */
    bool ended;                  /* the last step is taken */
    quarvo_scan_status_t status; /* COMPLETE, or how the last step failed */
    bool bad_utf8;               /* a step found malformed UTF-8 */
} quarvo_feed_t;

/* The next tokens for the builder. *tok is the first entry it has not
 * consumed; the entries from it on are kept, more input is scanned, and
 * [*tok, *tok_end) becomes what the builder may consume next: it ends on a
 * structural character, so every string and scalar in it has its next entry
 * in it too, except in the last step, which hands over everything. Returns
 * 1 with more tokens, 0 when the input has none left, and -1 when a step
 * failed or found malformed UTF-8 (feed->status, feed->bad_utf8). */
int quarvo_feed_more(quarvo_feed_t *feed, const uint32_t **tok, const uint32_t **tok_end);

/* The rest of the scan once the builder has stopped, its entries counted
 * and dropped as they come: COMPLETE, or how a step failed. */
quarvo_scan_status_t quarvo_feed_finish(quarvo_feed_t *feed);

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

/* string.cpp: four hex digits (either case) at p into *out (0..0xFFFF). */
bool quarvo_read_hex4(const char *p, uint32_t *out);

/* number.cpp: fill node from the number token [start, end), which may end in
 * whitespace. On failure stores 6 (or 1) in doc->error. */
bool quarvo_parse_number(quarvo_doc_t *doc, quarvo_node_t *node, const char *start,
                         const char *end);

/* number.cpp: w x 10^q as a correctly rounded double, or false (declined). */
bool quarvo_fast_double(uint64_t w, int32_t q, bool truncated, double *out);

#endif /* QUARVO_INTERNAL_H */
