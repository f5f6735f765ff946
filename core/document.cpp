/*
 * The document record, its memory and its error texts: creating and
 * releasing a document, the bump-pointer arena for decoded strings, and
 * the node array's growth.
 */
#include <stdlib.h>
#include <string.h>

#include "quarvo_internal.h"

/*==============================================================================
 * Error texts
 *============================================================================*/

/* Indexed by quarvo_error_t, 0..16. */
static const char *const quarvo_error_texts[] = {
    "success",
    "out of memory",
    "empty input or whitespace only",
    "unterminated string (missing closing quote)",
    "invalid raw control character in string",
    "invalid escape sequence inside string",
    "invalid json number format",
    "invalid keyword (expected true, false, or null)",
    "nesting depth limit exceeded",
    "missing comma separator",
    "missing colon separator",
    "trailing comma is not allowed",
    "unexpected token",
    "unclosed container",
    "trailing garbage after root value",
    "invalid utf-8 sequence in string",
    "string or container size exceeds 24-bit maximum (16MB/16M elements)",
};

const char *quarvo_error_string(int32_t code) {
    /* Unsigned, so negative codes fall outside the table. */
    uint32_t i = (uint32_t)code;
    if (i < sizeof(quarvo_error_texts) / sizeof(quarvo_error_texts[0])) return quarvo_error_texts[i];
    return "unknown error";
}

/*==============================================================================
 * Memory through the hooks
 *============================================================================*/

void *quarvo_mem_alloc(const quarvo_alloc_t *hooks, size_t size) {
    if (hooks && hooks->allocate) return hooks->allocate(size, hooks->user);
    return malloc(size);
}

void *quarvo_mem_realloc(const quarvo_alloc_t *hooks, void *ptr, size_t old_size,
                         size_t new_size) {
    if (!hooks || (!hooks->reallocate && !hooks->allocate)) return realloc(ptr, new_size);
    if (hooks->reallocate) return hooks->reallocate(ptr, new_size, hooks->user);
    void *q = hooks->allocate(new_size, hooks->user);
    if (!q) return NULL; /* ptr stays the caller's */
    if (ptr) {
        memcpy(q, ptr, old_size < new_size ? old_size : new_size);
        if (hooks->release) hooks->release(ptr, hooks->user);
    }
    return q;
}

void quarvo_mem_free(const quarvo_alloc_t *hooks, void *ptr) {
    if (hooks && hooks->release) {
        hooks->release(ptr, hooks->user);
        return;
    }
    free(ptr);
}

/*==============================================================================
 * Arena
 *
 * A chunk is an 8-byte link word (the chunk made before it) followed by the
 * usable bytes. Only the newest chunk serves requests; the rest of an older
 * one is abandoned. Everything goes at once in quarvo_doc_free.
 *============================================================================*/

/* Bytes of the link word at the start of every chunk. */
#define QUARVO_ARENA_LINK 8u

void *quarvo_arena_alloc(quarvo_doc_t *doc, uint64_t size) {
    if (size > UINT64_MAX - 7) return NULL;
    uint64_t d = (size + 7) & ~(uint64_t)7;
    if (doc->arena_head && doc->arena_used + d <= doc->arena_capacity) {
        char *p = doc->arena_data + doc->arena_used;
        doc->arena_used += d;
        return p;
    }
    if (d > UINT64_MAX - QUARVO_ARENA_LINK) return NULL;
    /* The first chunk has QUARVO_ARENA_CHUNK usable bytes; each later one
     * twice the usable bytes of the one before, in all. */
    uint64_t total = doc->arena_head ? 2 * doc->arena_capacity : QUARVO_ARENA_LINK + QUARVO_ARENA_CHUNK;
    if (total < d + QUARVO_ARENA_LINK) {
        if (d > UINT64_MAX - QUARVO_ARENA_LINK - QUARVO_ARENA_CHUNK) return NULL;
        total = d + QUARVO_ARENA_LINK + QUARVO_ARENA_CHUNK;
    }
    if (total > SIZE_MAX) return NULL;
    char *chunk = (char *)quarvo_mem_alloc(&doc->alloc, (size_t)total);
    if (!chunk) return NULL;
    memcpy(chunk, &doc->arena_head, sizeof(void *));
    doc->arena_head = chunk;
    doc->arena_capacity = total - QUARVO_ARENA_LINK;
    doc->arena_data = chunk + QUARVO_ARENA_LINK;
    doc->arena_used = d;
    return doc->arena_data;
}

/*==============================================================================
 * Node array
 *============================================================================*/

/* First capacity of a node array that has none. */
#define QUARVO_NODES_INITIAL 128u
/* Capacities from here on are refused, so every node index fits 32 bits
 * with room for one past the end. */
#define QUARVO_NODES_CEILING 0xFFFFFFFEull

bool quarvo_nodes_reserve(quarvo_doc_t *doc, uint64_t needed) {
    if (needed <= doc->node_capacity) return true;
    uint64_t cap = doc->node_capacity ? 2 * doc->node_capacity : QUARVO_NODES_INITIAL;
    if (cap < needed) cap = needed;
    if (cap >= QUARVO_NODES_CEILING) return false;
    void *nodes;
    if (quarvo_nodes_inline(doc)) {
        /* Nodes in the record's block move out to a block of their own. */
        nodes = quarvo_mem_alloc(&doc->alloc, (size_t)(cap * sizeof(quarvo_node_t)));
        if (!nodes) return false;
        memcpy(nodes, doc->nodes, (size_t)(doc->node_capacity * sizeof(quarvo_node_t)));
    } else {
        nodes = quarvo_mem_realloc(&doc->alloc, doc->nodes,
                                   (size_t)(doc->node_capacity * sizeof(quarvo_node_t)),
                                   (size_t)(cap * sizeof(quarvo_node_t)));
        if (!nodes) return false;
    }
    doc->nodes = (quarvo_node_t *)nodes;
    doc->node_capacity = cap;
    return true;
}

quarvo_node_t *quarvo_nodes_take(quarvo_doc_t *doc, uint64_t initial) {
    if (doc->nodes && doc->node_capacity >= initial) return doc->nodes;
    return (quarvo_node_t *)quarvo_mem_alloc(&doc->alloc, (size_t)(initial * sizeof(quarvo_node_t)));
}

/*==============================================================================
 * Document lifetime
 *============================================================================*/

/* A new record cleared: word by word, in vector stores where the compiler
 * can, rather than the string-store instruction a memset of this size
 * becomes, whose start-up alone costs a parse of a tiny input 5 ns. */
static inline void quarvo_doc_clear(quarvo_doc_t *doc) {
    static_assert(sizeof(quarvo_doc_t) % sizeof(uint64_t) == 0, "a record is whole words");
    uint64_t words[sizeof(quarvo_doc_t) / sizeof(uint64_t)] = {};
    memcpy(doc, words, sizeof words);
}

/* A document record; NULL when it cannot be had. The arena takes its
 * first chunk only when a string with escapes needs it, so that a document
 * whose strings are all read in place costs no chunk at all. */
quarvo_doc_t *quarvo_doc_new(const quarvo_alloc_t *hooks, const char *input, uint64_t length) {
    quarvo_doc_t *doc = quarvo_doc_new_with_nodes(input, length, 0);
    if (doc && hooks) doc->alloc = *hooks;
    return doc;
}

/* The nodes of quarvo_doc_new_with_nodes start right after the record. */
static_assert(sizeof(quarvo_doc_t) % alignof(quarvo_node_t) == 0, "nodes after the record stay aligned");

quarvo_doc_t *quarvo_doc_new_with_nodes(const char *input, uint64_t length, uint64_t nodes) {
    /* malloc and a clear of the record alone (the nodes are written before
     * they are read) rather than calloc: the C library serves a small block
     * from a per-thread cache, which calloc goes past. (The empty asm keeps
     * the compiler from making the pair a calloc again.) */
    quarvo_doc_t *doc = (quarvo_doc_t *)malloc(sizeof(quarvo_doc_t) + (size_t)nodes * sizeof(quarvo_node_t));
    if (!doc) return NULL;
#if defined(__GNUC__)
    __asm__("" : "+r"(doc));
#endif
    quarvo_doc_clear(doc);
    doc->input = input;
    doc->input_length = length;
    if (nodes) {
        doc->nodes = (quarvo_node_t *)(doc + 1);
        doc->node_capacity = nodes;
    }
    return doc;
}

void quarvo_doc_drop_nodes(quarvo_doc_t *doc) {
    if (doc->nodes && !quarvo_nodes_inline(doc)) quarvo_mem_free(&doc->alloc, doc->nodes);
    doc->nodes = NULL;
    doc->node_capacity = 0;
    doc->node_count = 0;
}

void quarvo_doc_free(quarvo_doc_t *doc) {
    if (!doc) return;
    const quarvo_alloc_t *hooks = &doc->alloc;
    if (doc->nodes && !quarvo_nodes_inline(doc)) quarvo_mem_free(hooks, doc->nodes);
    if (doc->owned_buffer) quarvo_mem_free(hooks, doc->owned_buffer);
    void *chunk = doc->arena_head;
    while (chunk) {
        void *older;
        memcpy(&older, chunk, sizeof(void *));
        quarvo_mem_free(hooks, chunk);
        chunk = older;
    }
    free(doc);
}
