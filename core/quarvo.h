/*
 * quarvo -- a JSON parser that turns UTF-8 text into one flat, immutable
 * array of 16-byte nodes and answers read and lookup queries on it.
 *
 * The core knows nothing of Python. It never throws and never prints: a
 * parse records one error code and the byte offset where it stopped, and
 * lookups report failure with the null handle.
 *
 * This header is the whole public interface, in C (C11 or later) and C++
 * alike; the library itself is C++ and needs the C++ runtime at link time.
 */
#ifndef QUARVO_H
#define QUARVO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
/* The enumerations are 32-bit in both languages: C++ is told so here, and
 * in C an enumeration is int-sized on every target the core builds for
 * (checked below). */
#define QUARVO_ENUM_BASE : int32_t
#define QUARVO_STATIC_ASSERT static_assert
#else
#define QUARVO_ENUM_BASE
#define QUARVO_STATIC_ASSERT _Static_assert
#endif

/*==============================================================================
 * Limits
 *============================================================================*/

/* Largest string byte length, element count or member count: the 24 bits
 * above the kind in a node's tag. */
#define QUARVO_MAX_SIZE 0xFFFFFFu
/* Most containers open at once; bounds the builder's fixed stacks. */
#define QUARVO_MAX_DEPTH 1000u
/* Usable bytes of a document's first arena chunk (64 KiB). */
#define QUARVO_ARENA_CHUNK 65536u

/*==============================================================================
 * Kinds and error codes
 *============================================================================*/

/* The kind of a value: the low 8 bits of a node's tag. */
typedef enum quarvo_type_t QUARVO_ENUM_BASE {
    QUARVO_NULL = 0,   /* null */
    QUARVO_BOOL = 1,   /* true or false */
    QUARVO_NUMBER = 2, /* number, stored as an IEEE 754 double */
    QUARVO_STRING = 3, /* string; also every object key */
    QUARVO_ARRAY = 4,  /* array */
    QUARVO_OBJECT = 5, /* object */
} quarvo_type_t;

/* The outcome of a parse, kept in the document. */
typedef enum quarvo_error_t QUARVO_ENUM_BASE {
    QUARVO_OK = 0,
    QUARVO_ERR_NOMEM = 1,
    QUARVO_ERR_EMPTY = 2,
    QUARVO_ERR_UNTERMINATED_STRING = 3, /* never produced: the scan reports 12 */
    QUARVO_ERR_CONTROL_CHAR = 4,
    QUARVO_ERR_INVALID_ESCAPE = 5,
    QUARVO_ERR_INVALID_NUMBER = 6,
    QUARVO_ERR_INVALID_KEYWORD = 7,
    QUARVO_ERR_DEPTH = 8,
    QUARVO_ERR_MISSING_COMMA = 9,
    QUARVO_ERR_MISSING_COLON = 10,
    QUARVO_ERR_TRAILING_COMMA = 11,
    QUARVO_ERR_UNEXPECTED_TOKEN = 12,
    QUARVO_ERR_UNCLOSED = 13,
    QUARVO_ERR_TRAILING_GARBAGE = 14, /* never produced: the builder reports 12 */
    QUARVO_ERR_INVALID_UTF8 = 15,
    QUARVO_ERR_SIZE_LIMIT = 16,
} quarvo_error_t;

/* The message of a code; "unknown error" outside 0..16. Static text. */
const char *quarvo_error_string(int32_t code);

/*==============================================================================
 * Nodes, handles and the document
 *============================================================================*/

/* One value. Nodes lie in pre-order: a container is followed directly by its
 * children, an object's children alternate key (a string node) and value. */
typedef struct quarvo_node_t {
    uint32_t tag;  /* bits 0-7: quarvo_type_t; bits 8-31: size (bytes of a
                      string, elements of an array, members of an object) */
    uint32_t next; /* index just past this value's whole subtree */
    union {
        double num;           /* QUARVO_NUMBER */
        const char *str;      /* QUARVO_STRING: content, not NUL-terminated */
        uint32_t first_child; /* QUARVO_ARRAY, QUARVO_OBJECT: own index + 1 */
        uint8_t boolean;      /* QUARVO_BOOL: 1 true, 0 false */
        uint64_t bits;        /* the raw 8 bytes */
    } payload;
} quarvo_node_t;

QUARVO_STATIC_ASSERT(sizeof(quarvo_node_t) == 16, "a node is 16 bytes");
QUARVO_STATIC_ASSERT(sizeof(quarvo_type_t) == 4 && sizeof(quarvo_error_t) == 4, "enumerations are 32-bit");

typedef struct quarvo_doc_t quarvo_doc_t;

/* A handle on one value; doc == NULL (index 0) is the null handle. */
typedef struct quarvo_value_t {
    const quarvo_doc_t *doc;
    uint32_t index;
} quarvo_value_t;

/* Allocator hooks. A parse starts with all four null, which means the heap;
 * only the core's own tests install them (to make allocations fail). */
typedef struct quarvo_alloc_t {
    void *(*allocate)(size_t size, void *user);
    void *(*reallocate)(void *ptr, size_t size, void *user);
    void (*release)(void *ptr, void *user);
    void *user;
} quarvo_alloc_t;

/* One parsed document. It owns its record, node array, arena chunks and
 * owned_buffer; it borrows input unless input is owned_buffer. */
struct quarvo_doc_t {
    quarvo_value_t root;    /* (this, 0) after success, else zero */
    quarvo_node_t *nodes;   /* node array; NULL until the builder runs */
    uint64_t node_count;    /* nodes written; 0 unless valid */
    uint64_t node_capacity; /* room in nodes, in nodes */
    const char *input;      /* the parsed text */
    uint64_t input_length;  /* its length in bytes */
    uint8_t valid;          /* 1 after a successful parse */
    int32_t error;          /* a quarvo_error_t; 0 after success */
    uint64_t error_offset;  /* byte offset where parsing stopped */
    void *arena_head;       /* newest arena chunk (link word first); NULL
                               until a decoded string needs one */
    uint64_t arena_capacity; /* usable bytes of the newest chunk */
    uint64_t arena_used;     /* bytes handed out from the newest chunk */
    char *arena_data;        /* first usable byte of the newest chunk */
    quarvo_alloc_t alloc;    /* allocator hooks; all null from quarvo_parse */
    void *owned_buffer;      /* released with the document; NULL after parse */
};

/* Parse bytes [0, length) (no NUL needed). Returns NULL only when the record
 * cannot be allocated; otherwise a document that is
 * valid or carries error and error_offset. The caller keeps input unchanged
 * while the document is used: string nodes may point into it. Inputs of
 * 2^32 bytes or more fail with QUARVO_ERR_SIZE_LIMIT at offset 0 unread. */
quarvo_doc_t *quarvo_parse(const char *input, uint64_t length);

/* Release a document and all it owns. NULL does nothing. */
void quarvo_doc_free(quarvo_doc_t *doc);

/*==============================================================================
 * Reading values
 *
 * Every function takes handles by value and only reads. A failed lookup
 * returns the null handle; nothing sets the document's error.
 *============================================================================*/

static inline const quarvo_node_t *quarvo_node_(quarvo_value_t v) {
    return v.doc->nodes + v.index;
}

static inline quarvo_value_t quarvo_null_handle(void) {
    quarvo_value_t v = {NULL, 0};
    return v;
}

/* The kind; QUARVO_NULL for the null handle. */
static inline quarvo_type_t quarvo_type(quarvo_value_t v) {
    return v.doc ? (quarvo_type_t)(quarvo_node_(v)->tag & 0xFFu) : QUARVO_NULL;
}

/* True for the null handle and for a JSON null. */
static inline bool quarvo_is_null(quarvo_value_t v) {
    return quarvo_type(v) == QUARVO_NULL;
}

/* Members of an object or elements of an array; 0 for every other kind. */
static inline uint32_t quarvo_size(quarvo_value_t v) {
    quarvo_type_t t = quarvo_type(v);
    return (t == QUARVO_ARRAY || t == QUARVO_OBJECT) ? quarvo_node_(v)->tag >> 8 : 0;
}

/* Byte length of a string; 0 for every other kind. */
static inline uint32_t quarvo_str_len(quarvo_value_t v) {
    return quarvo_type(v) == QUARVO_STRING ? quarvo_node_(v)->tag >> 8 : 0;
}

/* A string's bytes (quarvo_str_len of them, not necessarily NUL-terminated,
 * possibly holding NULs); NULL for every other kind. */
static inline const char *quarvo_get_str(quarvo_value_t v) {
    return quarvo_type(v) == QUARVO_STRING ? quarvo_node_(v)->payload.str : NULL;
}

/* The truth value of a bool; false for every other kind. */
static inline bool quarvo_get_bool(quarvo_value_t v) {
    return quarvo_type(v) == QUARVO_BOOL && quarvo_node_(v)->payload.boolean != 0;
}

/* The double of a number; 0.0 for every other kind. */
static inline double quarvo_get_num(quarvo_value_t v) {
    return quarvo_type(v) == QUARVO_NUMBER ? quarvo_node_(v)->payload.num : 0.0;
}

/* The value of the first member whose key is exactly key[0, key_length)
 * (byte comparison, no normalisation); a NULL key is the empty key. */
quarvo_value_t quarvo_obj_get(quarvo_value_t obj, const char *key, uint64_t key_length);

/* The element at position (from 0); null handle when out of range. */
quarvo_value_t quarvo_arr_get(quarvo_value_t arr, uint64_t position);

/* Iteration over a container's children, constant time per step. */
typedef struct quarvo_iter_t {
    const quarvo_doc_t *doc; /* NULL: nothing to iterate */
    quarvo_value_t key;      /* object: current key node; array: null handle */
    quarvo_value_t value;    /* current element or member value */
    uint32_t cursor;         /* node where the next step starts */
    uint32_t remaining;      /* children not yet visited */
    bool is_object;          /* children are key/value pairs */
    bool valid;              /* the last step produced a child */
} quarvo_iter_t;

/* An iterator before the first child; empty for scalars and the null handle. */
quarvo_iter_t quarvo_iter_init(quarvo_value_t container);

/* Advance to the next child; false at the end (and after it) and for NULL. */
bool quarvo_iter_next(quarvo_iter_t *it);

/* Resolve a NUL-terminated JSON Pointer from start. "" is start itself; there
 * is no "#" form; "~1" -> "/" and "~0" -> "~" once, left to right, any other
 * "~" kept; array segments are plain decimals without leading zeros, at most
 * 16777215. Null handle when the path cannot be resolved. */
quarvo_value_t quarvo_pointer_get(quarvo_value_t start, const char *path);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUARVO_H */
