/*
 * The structural scan: one pass over the input that records the byte offset
 * of every token, so that the tree builder can walk tokens instead of bytes.
 * It interprets no values; it only finds where tokens start and makes sure
 * every string it opens is closed.
 */
#include "quarvo_internal.h"

/*==============================================================================
 * Byte tests
 *============================================================================*/

/* Bits 9, 10, 13, 32: tab, line feed, carriage return, space. Tested only
 * for bytes <= 0x20. */
#define QUARVO_WS_BITS 0x100002600ull
/* Bits over (byte - 0x2C): 0 ',', 14 ':', 47 '[', 49 ']'. */
#define QUARVO_SEP_BITS 0x2800000004001ull
/* Largest index capacity, in entries, so that capacity x 4 bytes fits 64 bits. */
#define QUARVO_INDEX_MAX 0x3FFFFFFFFFFFFFFFull
/* Capacity taken by an index that has none when it must grow. */
#define QUARVO_INDEX_REGROW 64u

static inline bool quarvo_is_ws(unsigned char b) {
    return b <= 0x20 && ((QUARVO_WS_BITS >> b) & 1);
}

static inline bool quarvo_is_structural(unsigned char b) {
    unsigned d = (unsigned)b - 0x2C;
    return (d < 64 && ((QUARVO_SEP_BITS >> d) & 1)) || b == '{' || b == '}';
}

/*==============================================================================
 * Recording
 *============================================================================*/

static bool quarvo_index_grow(quarvo_index_t *index) {
    uint64_t cap = index->capacity ? 2 * index->capacity : QUARVO_INDEX_REGROW;
    if (cap < index->capacity || cap > QUARVO_INDEX_MAX) return false;
    void *p = quarvo_mem_realloc(index->alloc, index->offsets,
                                 (size_t)(index->capacity * sizeof(uint32_t)),
                                 (size_t)(cap * sizeof(uint32_t)));
    if (!p) return false;
    index->offsets = (uint32_t *)p;
    index->capacity = cap;
    return true;
}

static inline bool quarvo_index_push(quarvo_index_t *index, uint64_t pos) {
    if (index->count == index->capacity && !quarvo_index_grow(index)) return false;
    index->offsets[index->count++] = (uint32_t)pos;
    return true;
}

/*==============================================================================
 * The reference scan: one byte at a time
 *============================================================================*/

quarvo_scan_status_t quarvo_scan_bytes(quarvo_index_t *index, const char *input,
                                       uint64_t length) {
    const unsigned char *in = (const unsigned char *)input;
    bool may_start = true;
    uint64_t i = 0;
    while (i < length) {
        unsigned char b = in[i];
        if (b == '"') {
            if (!quarvo_index_push(index, i)) return QUARVO_SCAN_NOMEM;
            /* Inside the string: only a quote, a backslash or a control byte
             * matters. */
            bool escaped = false;
            for (i++;; i++) {
                if (i == length) return QUARVO_SCAN_EARLY;
                unsigned char c = in[i];
                if (c < 0x20) return QUARVO_SCAN_EARLY;
                if (escaped) {
                    escaped = false;
                } else if (c == '\\') {
                    escaped = true;
                } else if (c == '"') {
                    break;
                }
            }
            if (!quarvo_index_push(index, i)) return QUARVO_SCAN_NOMEM;
            may_start = true;
        } else if (quarvo_is_structural(b)) {
            if (!quarvo_index_push(index, i)) return QUARVO_SCAN_NOMEM;
            may_start = true;
        } else if (quarvo_is_ws(b)) {
            may_start = true;
        } else {
            if (may_start && !quarvo_index_push(index, i)) return QUARVO_SCAN_NOMEM;
            may_start = false;
        }
        i++;
    }
    return index->count ? QUARVO_SCAN_COMPLETE : QUARVO_SCAN_EARLY;
}

/*==============================================================================
 * The scan in use
 *============================================================================*/

quarvo_scan_status_t quarvo_scan(quarvo_index_t *index, const char *input, uint64_t length) {
    return quarvo_scan_bytes(index, input, length);
}
