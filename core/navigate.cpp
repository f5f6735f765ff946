/*
 * Navigation: member and element lookup, iteration and JSON Pointer
 * resolution over a finished document. Everything here only reads; a
 * failed lookup is the null handle, never an error in the document.
 */
#include <stdlib.h>
#include <string.h>

#include "quarvo_internal.h"

/*==============================================================================
 * Lookup
 *============================================================================*/

static inline quarvo_value_t quarvo_handle(const quarvo_doc_t *doc, uint32_t index) {
    quarvo_value_t v = {doc, index};
    return v;
}

quarvo_value_t quarvo_obj_get(quarvo_value_t obj, const char *key, uint64_t key_length) {
    if (quarvo_type(obj) != QUARVO_OBJECT) return quarvo_null_handle();
    if (!key) key_length = 0;
    const quarvo_node_t *nodes = obj.doc->nodes;
    uint32_t members = nodes[obj.index].tag >> 8;
    uint32_t k = nodes[obj.index].payload.first_child;
    for (uint32_t m = 0; m < members; m++) {
        const quarvo_node_t *kn = &nodes[k];
        uint32_t v = kn->next;
        /* Lengths first: most keys differ there and cost no byte compare. */
        if ((kn->tag >> 8) == key_length &&
            (key_length == 0 || memcmp(kn->payload.str, key, (size_t)key_length) == 0))
            return quarvo_handle(obj.doc, v);
        k = nodes[v].next;
    }
    return quarvo_null_handle();
}

quarvo_value_t quarvo_arr_get(quarvo_value_t arr, uint64_t position) {
    if (quarvo_type(arr) != QUARVO_ARRAY) return quarvo_null_handle();
    const quarvo_node_t *nodes = arr.doc->nodes;
    if (position >= (nodes[arr.index].tag >> 8)) return quarvo_null_handle();
    uint32_t e = nodes[arr.index].payload.first_child;
    for (uint64_t p = 0; p < position; p++) e = nodes[e].next;
    return quarvo_handle(arr.doc, e);
}

/*==============================================================================
 * Iteration
 *============================================================================*/

quarvo_iter_t quarvo_iter_init(quarvo_value_t container) {
    quarvo_iter_t it;
    memset(&it, 0, sizeof it);
    quarvo_type_t t = quarvo_type(container);
    if (t == QUARVO_ARRAY || t == QUARVO_OBJECT) {
        const quarvo_node_t *node = quarvo_node_(container);
        it.doc = container.doc;
        it.cursor = node->payload.first_child;
        it.remaining = node->tag >> 8;
        it.is_object = t == QUARVO_OBJECT;
    }
    return it;
}

bool quarvo_iter_next(quarvo_iter_t *it) {
    if (!it) return false;
    if (!it->doc || it->remaining == 0) {
        it->valid = false;
        return false;
    }
    it->remaining--;
    const quarvo_node_t *nodes = it->doc->nodes;
    uint32_t p = it->cursor;
    if (it->is_object) {
        uint32_t v = nodes[p].next;
        it->key = quarvo_handle(it->doc, p);
        it->value = quarvo_handle(it->doc, v);
        it->cursor = nodes[v].next;
    } else {
        it->key = quarvo_null_handle();
        it->value = quarvo_handle(it->doc, p);
        it->cursor = nodes[p].next;
    }
    it->valid = true;
    return true;
}

/*==============================================================================
 * JSON Pointer
 *============================================================================*/

/* Segments shorter than this are unescaped on the stack; longer ones take a
 * heap buffer of their own. */
#define QUARVO_POINTER_LOCAL 256u
/* Largest array index a segment may name: the 24-bit element limit. */
#define QUARVO_POINTER_MAX_INDEX 16777215ull

/* An array index segment: decimal digits, no sign, no leading zero (unless
 * exactly "0"), at most QUARVO_POINTER_MAX_INDEX. */
static bool quarvo_pointer_index(const char *seg, size_t len, uint64_t *out) {
    if (len == 0 || (len > 1 && seg[0] == '0')) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned d = (unsigned char)seg[i] - '0';
        if (d > 9) return false;
        v = v * 10 + d;
        if (v > QUARVO_POINTER_MAX_INDEX) return false;
    }
    *out = v;
    return true;
}

/* One step from cur by the unescaped segment buf[0, len). */
static quarvo_value_t quarvo_pointer_step(quarvo_value_t cur, const char *buf, size_t len) {
    switch (quarvo_type(cur)) {
    case QUARVO_OBJECT:
        return quarvo_obj_get(cur, buf, len);
    case QUARVO_ARRAY: {
        uint64_t index;
        if (!quarvo_pointer_index(buf, len, &index)) return quarvo_null_handle();
        return quarvo_arr_get(cur, index);
    }
    default:
        return quarvo_null_handle();
    }
}

quarvo_value_t quarvo_pointer_get(quarvo_value_t start, const char *path) {
    if (!start.doc || !path) return quarvo_null_handle();
    if (path[0] == '\0') return start;
    if (path[0] != '/') return quarvo_null_handle();

    quarvo_value_t cur = start;
    const char *pos = path;
    char local[QUARVO_POINTER_LOCAL];
    for (;;) {
        const char *seg = pos + 1;
        const char *slash = strchr(seg, '/');
        size_t seg_len = slash ? (size_t)(slash - seg) : strlen(seg);

        char *buf = local;
        if (seg_len >= QUARVO_POINTER_LOCAL) {
            buf = (char *)quarvo_mem_alloc(&start.doc->alloc, seg_len + 1);
            if (!buf) return quarvo_null_handle();
        }
        /* One pass, left to right: "~1" is "/", "~0" is "~", any other "~"
         * is kept as it stands. */
        size_t len = 0;
        for (size_t k = 0; k < seg_len; k++) {
            char c = seg[k];
            if (c == '~' && k + 1 < seg_len && (seg[k + 1] == '0' || seg[k + 1] == '1')) {
                c = seg[k + 1] == '1' ? '/' : '~';
                k++;
            }
            buf[len++] = c;
        }
        buf[len] = '\0';

        cur = quarvo_pointer_step(cur, buf, len);
        if (buf != local) quarvo_mem_free(&start.doc->alloc, buf);
        if (!cur.doc) return cur;
        pos = seg + seg_len;
        if (*pos != '/') return cur;
    }
}
