/*
 * The tree builder: walks the structural index token by token with a small
 * state machine that enforces the JSON grammar, and writes every value as a
 * node in document order. Nesting lives on three fixed stacks, not the heap
 * and not the call stack. Strings and numbers go to their token routines;
 * keywords and structure are checked here.
 */
#include <string.h>

#include "kernels.h"

/*==============================================================================
 * Expectation states
 *============================================================================*/

enum : uint8_t {
    QUARVO_EXPECT_VALUE = 0x01,      /* a string, number, keyword, [ or { */
    QUARVO_EXPECT_KEY = 0x02,        /* an object key */
    QUARVO_EXPECT_COLON = 0x04,      /* a : */
    QUARVO_EXPECT_COMMA = 0x08,      /* a , unless a permitted close comes */
    QUARVO_MAY_CLOSE_OBJECT = 0x10,  /* } */
    QUARVO_MAY_CLOSE_ARRAY = 0x20,   /* ] */
    QUARVO_ROOT_DONE = 0x40,         /* nothing may follow */
    QUARVO_AFTER_OPEN_OBJECT = QUARVO_EXPECT_KEY | QUARVO_MAY_CLOSE_OBJECT,      /* 0x12 */
    QUARVO_AFTER_MEMBER = QUARVO_EXPECT_COMMA | QUARVO_MAY_CLOSE_OBJECT,         /* 0x18 */
    QUARVO_AFTER_OPEN_ARRAY = QUARVO_EXPECT_VALUE | QUARVO_MAY_CLOSE_ARRAY,      /* 0x21 */
    QUARVO_AFTER_ELEMENT = QUARVO_EXPECT_COMMA | QUARVO_MAY_CLOSE_ARRAY,         /* 0x28 */
};

/* Keywords as little-endian-independent 4-byte words, compared with memcmp. */
static const char quarvo_kw_true[4] = {'t', 'r', 'u', 'e'};
static const char quarvo_kw_null[4] = {'n', 'u', 'l', 'l'};
static const char quarvo_kw_fals[4] = {'f', 'a', 'l', 's'};

/*==============================================================================
 * Builder
 *============================================================================*/

/* The working state of one build; lives on the builder's stack. */
typedef struct quarvo_builder_t {
    uint32_t container[QUARVO_MAX_DEPTH]; /* node index of each open container */
    uint8_t kind[QUARVO_MAX_DEPTH];       /* QUARVO_ARRAY or QUARVO_OBJECT */
    uint32_t counter[QUARVO_MAX_DEPTH];   /* child nodes written directly under it */
} quarvo_builder_t;

static inline bool quarvo_is_ws_byte(unsigned char b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\r';
}

/* The code for a value token refused by the state test. */
static inline int32_t quarvo_value_refusal(uint8_t state) {
    if (state & QUARVO_EXPECT_COLON) return QUARVO_ERR_MISSING_COLON;
    if (state & QUARVO_EXPECT_COMMA) return QUARVO_ERR_MISSING_COMMA;
    return QUARVO_ERR_UNEXPECTED_TOKEN;
}

/*==============================================================================
 * The reference builder: one switch on the token, the state as bits
 *============================================================================*/

bool quarvo_build_tree_states(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index) {
    const uint32_t *offsets = index->offsets;
    const uint64_t count = index->count;
    const uint64_t length = doc->input_length;

    /* Enough for every complete valid document: each string and container
     * takes two entries, each further sibling a comma, each member a colon. */
    uint64_t capacity = count / 2 + 1;
    if (capacity >= 0xFFFFFFFEull) {
        doc->error = QUARVO_ERR_NOMEM;
        return false;
    }
    doc->nodes = (quarvo_node_t *)quarvo_mem_alloc(&doc->alloc,
                                                   (size_t)(capacity * sizeof(quarvo_node_t)));
    if (!doc->nodes) {
        doc->error = QUARVO_ERR_NOMEM;
        return false;
    }
    doc->node_capacity = capacity;

    quarvo_builder_t st;
    uint64_t i = 0;
    uint64_t n = 0;
    uint32_t depth = 0;
    uint8_t state = QUARVO_EXPECT_VALUE;
    int32_t code = QUARVO_OK;

/* The state after a complete value at the current depth. */
#define QUARVO_AFTER_VALUE()                                                              \
    (depth == 0 ? QUARVO_ROOT_DONE                                                        \
                : (st.kind[depth - 1] == QUARVO_OBJECT ? QUARVO_AFTER_MEMBER : QUARVO_AFTER_ELEMENT))
/* Room for node n; the array is sized so that this rarely grows it. */
#define QUARVO_ROOM()                                                                     \
    if (n + 1 > doc->node_capacity && !quarvo_nodes_reserve(doc, n + 1)) {                \
        code = QUARVO_ERR_NOMEM;                                                          \
        goto fail;                                                                        \
    }
#define QUARVO_FAIL(c)                                                                    \
    do {                                                                                  \
        code = (c);                                                                       \
        goto fail;                                                                        \
    } while (0)

    while (i < count) {
        const uint64_t off = offsets[i];
        const unsigned char b = (unsigned char)input[off];
        switch (b) {
        case '"': {
            QUARVO_ROOM();
            if (!(state & (QUARVO_EXPECT_VALUE | QUARVO_EXPECT_KEY))) QUARVO_FAIL(quarvo_value_refusal(state));
            quarvo_node_t *node = &doc->nodes[n];
            if (!quarvo_parse_string(doc, node, input, offsets[i], offsets[i + 1])) {
                code = doc->error;
                goto fail;
            }
            node->next = (uint32_t)(n + 1);
            if (depth) st.counter[depth - 1]++;
            n++;
            i += 2;
            state = (state & QUARVO_EXPECT_KEY) ? QUARVO_EXPECT_COLON : QUARVO_AFTER_VALUE();
            break;
        }
        case ',':
            if (!(state & QUARVO_EXPECT_COMMA))
                QUARVO_FAIL((state & QUARVO_EXPECT_COLON) ? QUARVO_ERR_MISSING_COLON : QUARVO_ERR_UNEXPECTED_TOKEN);
            i++;
            state = st.kind[depth - 1] == QUARVO_OBJECT ? QUARVO_EXPECT_KEY : QUARVO_EXPECT_VALUE;
            break;
        case ':':
            if (!(state & QUARVO_EXPECT_COLON))
                QUARVO_FAIL((state & QUARVO_EXPECT_COMMA) ? QUARVO_ERR_MISSING_COMMA : QUARVO_ERR_UNEXPECTED_TOKEN);
            i++;
            state = QUARVO_EXPECT_VALUE;
            break;
        case '[':
        case '{': {
            QUARVO_ROOM();
            if (!(state & QUARVO_EXPECT_VALUE)) QUARVO_FAIL(quarvo_value_refusal(state));
            if (depth == QUARVO_MAX_DEPTH) QUARVO_FAIL(QUARVO_ERR_DEPTH);
            const uint8_t kind = b == '[' ? QUARVO_ARRAY : QUARVO_OBJECT;
            quarvo_node_t *node = &doc->nodes[n];
            node->tag = kind;
            node->payload.first_child = (uint32_t)(n + 1);
            if (depth) st.counter[depth - 1]++;
            st.container[depth] = (uint32_t)n;
            st.kind[depth] = kind;
            st.counter[depth] = 0;
            depth++;
            n++;
            i++;
            state = kind == QUARVO_OBJECT ? QUARVO_AFTER_OPEN_OBJECT : QUARVO_AFTER_OPEN_ARRAY;
            break;
        }
        case ']':
        case '}': {
            if (b == '}' && !(state & QUARVO_MAY_CLOSE_OBJECT))
                QUARVO_FAIL((state & QUARVO_EXPECT_KEY) ? QUARVO_ERR_TRAILING_COMMA : QUARVO_ERR_UNEXPECTED_TOKEN);
            if (b == ']' && !(state & QUARVO_MAY_CLOSE_ARRAY)) {
                bool after_comma = (state & QUARVO_EXPECT_VALUE) && depth && st.kind[depth - 1] == QUARVO_ARRAY;
                QUARVO_FAIL(after_comma ? QUARVO_ERR_TRAILING_COMMA : QUARVO_ERR_UNEXPECTED_TOKEN);
            }
            depth--;
            const uint32_t c = st.container[depth];
            const uint8_t kind = st.kind[depth];
            const uint32_t size = kind == QUARVO_OBJECT ? st.counter[depth] / 2 : st.counter[depth];
            if (size > QUARVO_MAX_SIZE) QUARVO_FAIL(QUARVO_ERR_SIZE_LIMIT);
            doc->nodes[c].next = (uint32_t)n;
            doc->nodes[c].tag = (size << 8) | kind;
            i++;
            state = QUARVO_AFTER_VALUE();
            break;
        }
        case 't':
        case 'f':
        case 'n': {
            QUARVO_ROOM();
            if (!(state & QUARVO_EXPECT_VALUE)) QUARVO_FAIL(quarvo_value_refusal(state));
            const uint64_t end = i + 1 < count ? offsets[i + 1] : length;
            const char *p = input + off;
            uint64_t len;
            quarvo_node_t *node = &doc->nodes[n];
            if (b == 'f') {
                if (end - off < 5 || memcmp(p, quarvo_kw_fals, 4) != 0 || p[4] != 'e')
                    QUARVO_FAIL(QUARVO_ERR_INVALID_KEYWORD);
                len = 5;
                node->tag = QUARVO_BOOL;
                node->payload.boolean = 0;
            } else {
                if (end - off < 4 || memcmp(p, b == 't' ? quarvo_kw_true : quarvo_kw_null, 4) != 0)
                    QUARVO_FAIL(QUARVO_ERR_INVALID_KEYWORD);
                len = 4;
                if (b == 't') {
                    node->tag = QUARVO_BOOL;
                    node->payload.boolean = 1;
                } else {
                    node->tag = QUARVO_NULL;
                }
            }
            for (uint64_t k = off + len; k < end; k++)
                if (!quarvo_is_ws_byte((unsigned char)input[k])) QUARVO_FAIL(QUARVO_ERR_INVALID_KEYWORD);
            node->next = (uint32_t)(n + 1);
            if (depth) st.counter[depth - 1]++;
            n++;
            i++;
            state = QUARVO_AFTER_VALUE();
            break;
        }
        default: {
            QUARVO_ROOM();
            if (!(state & QUARVO_EXPECT_VALUE)) QUARVO_FAIL(quarvo_value_refusal(state));
            const uint64_t end = i + 1 < count ? offsets[i + 1] : length;
            quarvo_node_t *node = &doc->nodes[n];
            if (!quarvo_parse_number(doc, node, input + off, input + end)) {
                code = doc->error;
                goto fail;
            }
            node->next = (uint32_t)(n + 1);
            if (depth) st.counter[depth - 1]++;
            n++;
            i++;
            state = QUARVO_AFTER_VALUE();
            break;
        }
        }
    }
#undef QUARVO_AFTER_VALUE
#undef QUARVO_ROOM
#undef QUARVO_FAIL

    if (depth > 0) {
        doc->valid = 0;
        doc->error = QUARVO_ERR_UNCLOSED;
        doc->error_offset = length;
        return false;
    }
    doc->node_count = n;
    doc->valid = 1;
    doc->error = QUARVO_OK;
    doc->root.doc = doc;
    doc->root.index = 0;
    return true;

fail:
    doc->valid = 0;
    doc->error = code;
    doc->error_offset = offsets[i];
    return false;
}

/*==============================================================================
 * The builder in use: the state is where the code is
 *
 * Each expectation state is a label that accepts exactly the tokens its
 * state bits accept, so no bit is tested on the way through a valid
 * document; the state value is kept only for the refusal path, which
 * computes the code exactly as the reference builder's switch does. The
 * node array, its capacity and the innermost container's child counter
 * live in registers; the counter goes to its stack slot when a child
 * container opens and comes back when it closes.
 *============================================================================*/

bool quarvo_build_tree(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index) {
    const uint32_t *const offsets = index->offsets;
    const uint64_t count = index->count;
    const uint64_t length = doc->input_length;

    /* Enough for every complete valid document: each string and container
     * takes two entries, each further sibling a comma, each member a colon. */
    const uint64_t initial = count / 2 + 1;
    if (initial >= 0xFFFFFFFEull) {
        doc->error = QUARVO_ERR_NOMEM;
        return false;
    }
    doc->nodes = (quarvo_node_t *)quarvo_mem_alloc(&doc->alloc, (size_t)(initial * sizeof(quarvo_node_t)));
    if (!doc->nodes) {
        doc->error = QUARVO_ERR_NOMEM;
        return false;
    }
    doc->node_capacity = initial;

    quarvo_builder_t st;
    quarvo_node_t *nodes = doc->nodes;
    uint64_t capacity = initial;
    uint64_t i = 0;
    uint64_t n = 0;
    uint32_t depth = 0;
    uint32_t counter = 0; /* children written under the innermost container */
    uint8_t state = QUARVO_EXPECT_VALUE;
    int32_t code = QUARVO_OK;
    uint64_t off = 0;
    unsigned char b = 0;

/* Room for node n; the array is sized so that this rarely grows it. */
#define QUARVO_ROOM()                                                                     \
    if (__builtin_expect(n + 1 > capacity, 0)) {                                          \
        if (!quarvo_nodes_reserve(doc, n + 1)) QUARVO_FAIL(QUARVO_ERR_NOMEM);              \
        nodes = doc->nodes;                                                               \
        capacity = doc->node_capacity;                                                    \
    }
#define QUARVO_FAIL(c)                                                                    \
    do {                                                                                  \
        code = (c);                                                                       \
        goto fail;                                                                        \
    } while (0)
/* Take the next token, or go to the end check when there is none. */
#define QUARVO_TOKEN()                                                                    \
    do {                                                                                  \
        if (__builtin_expect(i == count, 0)) goto end;                                    \
        off = offsets[i];                                                                 \
        b = (unsigned char)input[off];                                                    \
    } while (0)

    /*---------------------------------------------------------------- a value */
expect_value: /* 0x01: at the start, after ':', after ',' in an array */
    state = QUARVO_EXPECT_VALUE;
    QUARVO_TOKEN();
    if (b == ',' || b == ':' || b == ']' || b == '}') goto refuse;
value:
    /* b is a value token; state says where it stands (0x01 or 0x21). */
    QUARVO_ROOM();
    switch (b) {
    case '"':
        if (!quarvo_parse_string(doc, &nodes[n], input, (uint32_t)off, offsets[i + 1])) {
            code = doc->error;
            goto fail;
        }
        nodes[n].next = (uint32_t)(n + 1);
        counter++;
        n++;
        i += 2;
        goto after_value;
    case '[':
    case '{': {
        if (depth == QUARVO_MAX_DEPTH) QUARVO_FAIL(QUARVO_ERR_DEPTH);
        const uint8_t kind = b == '[' ? QUARVO_ARRAY : QUARVO_OBJECT;
        nodes[n].tag = kind;
        nodes[n].payload.first_child = (uint32_t)(n + 1);
        if (depth) st.counter[depth - 1] = counter + 1;
        st.container[depth] = (uint32_t)n;
        st.kind[depth] = kind;
        depth++;
        counter = 0;
        n++;
        i++;
        if (kind == QUARVO_OBJECT) goto object_open;
        goto array_open;
    }
    case 't':
    case 'f':
    case 'n': {
        const uint64_t end = i + 1 < count ? offsets[i + 1] : length;
        const char *p = input + off;
        uint64_t len;
        quarvo_node_t *node = &nodes[n];
        if (b == 'f') {
            if (end - off < 5 || memcmp(p, quarvo_kw_fals, 4) != 0 || p[4] != 'e')
                QUARVO_FAIL(QUARVO_ERR_INVALID_KEYWORD);
            len = 5;
            node->tag = QUARVO_BOOL;
            node->payload.boolean = 0;
        } else {
            if (end - off < 4 || memcmp(p, b == 't' ? quarvo_kw_true : quarvo_kw_null, 4) != 0)
                QUARVO_FAIL(QUARVO_ERR_INVALID_KEYWORD);
            len = 4;
            if (b == 't') {
                node->tag = QUARVO_BOOL;
                node->payload.boolean = 1;
            } else {
                node->tag = QUARVO_NULL;
            }
        }
        for (uint64_t k = off + len; k < end; k++)
            if (!quarvo_is_ws_byte((unsigned char)input[k])) QUARVO_FAIL(QUARVO_ERR_INVALID_KEYWORD);
        node->next = (uint32_t)(n + 1);
        counter++;
        n++;
        i++;
        goto after_value;
    }
    default: {
        const uint64_t end = i + 1 < count ? offsets[i + 1] : length;
        if (!quarvo_parse_number(doc, &nodes[n], input + off, input + end)) {
            code = doc->error;
            goto fail;
        }
        nodes[n].next = (uint32_t)(n + 1);
        counter++;
        n++;
        i++;
        goto after_value;
    }
    }

after_value:
    if (depth == 0) goto root_done;
    if (st.kind[depth - 1] == QUARVO_OBJECT) goto after_member;
    goto after_element;

    /*---------------------------------------------------------------- arrays */
array_open: /* 0x21 */
    state = QUARVO_AFTER_OPEN_ARRAY;
    QUARVO_TOKEN();
    if (b == ']') goto close;
    if (b == ',' || b == ':' || b == '}') goto refuse;
    goto value;

after_element: /* 0x28 */
    state = QUARVO_AFTER_ELEMENT;
    QUARVO_TOKEN();
    if (b == ',') {
        i++;
        goto expect_value;
    }
    if (b == ']') goto close;
    goto refuse;

    /*---------------------------------------------------------------- objects */
object_open: /* 0x12 */
    state = QUARVO_AFTER_OPEN_OBJECT;
    QUARVO_TOKEN();
    if (b == '"') goto key;
    if (b == '}') goto close;
    goto refuse;

expect_key: /* 0x02: after ',' in an object */
    state = QUARVO_EXPECT_KEY;
    QUARVO_TOKEN();
    if (b != '"') goto refuse;
key:
    QUARVO_ROOM();
    if (!quarvo_parse_string(doc, &nodes[n], input, (uint32_t)off, offsets[i + 1])) {
        code = doc->error;
        goto fail;
    }
    nodes[n].next = (uint32_t)(n + 1);
    counter++;
    n++;
    i += 2;
    /* 0x04: the colon */
    state = QUARVO_EXPECT_COLON;
    QUARVO_TOKEN();
    if (b != ':') goto refuse;
    i++;
    goto expect_value;

after_member: /* 0x18 */
    state = QUARVO_AFTER_MEMBER;
    QUARVO_TOKEN();
    if (b == ',') {
        i++;
        goto expect_key;
    }
    if (b == '}') goto close;
    goto refuse;

    /*---------------------------------------------------------------- closing */
close: {
    /* Only reached with the bracket of the innermost container. */
    depth--;
    const uint32_t c = st.container[depth];
    const uint8_t kind = st.kind[depth];
    const uint32_t size = kind == QUARVO_OBJECT ? counter / 2 : counter;
    if (size > QUARVO_MAX_SIZE) QUARVO_FAIL(QUARVO_ERR_SIZE_LIMIT);
    nodes[c].next = (uint32_t)n;
    nodes[c].tag = (size << 8) | kind;
    i++;
    if (depth == 0) goto root_done;
    counter = st.counter[depth - 1];
    if (st.kind[depth - 1] == QUARVO_OBJECT) goto after_member;
    goto after_element;
}

root_done: /* 0x40: any token now is one too many */
    state = QUARVO_ROOT_DONE;
    QUARVO_TOKEN();
    goto refuse;

    /*---------------------------------------------------------------- refusals */
refuse:
    /* The token at i is not accepted in state: the code the reference
     * builder gives, room for a node first for the node-writing classes. */
    switch (b) {
    case ',':
        QUARVO_FAIL((state & QUARVO_EXPECT_COLON) ? QUARVO_ERR_MISSING_COLON : QUARVO_ERR_UNEXPECTED_TOKEN);
    case ':':
        QUARVO_FAIL((state & QUARVO_EXPECT_COMMA) ? QUARVO_ERR_MISSING_COMMA : QUARVO_ERR_UNEXPECTED_TOKEN);
    case '}':
        QUARVO_FAIL((state & QUARVO_EXPECT_KEY) ? QUARVO_ERR_TRAILING_COMMA : QUARVO_ERR_UNEXPECTED_TOKEN);
    case ']': {
        const bool after_comma =
            (state & QUARVO_EXPECT_VALUE) && depth && st.kind[depth - 1] == QUARVO_ARRAY;
        QUARVO_FAIL(after_comma ? QUARVO_ERR_TRAILING_COMMA : QUARVO_ERR_UNEXPECTED_TOKEN);
    }
    default:
        QUARVO_ROOM();
        QUARVO_FAIL(quarvo_value_refusal(state));
    }

end:
    if (depth > 0) {
        doc->valid = 0;
        doc->error = QUARVO_ERR_UNCLOSED;
        doc->error_offset = length;
        return false;
    }
    doc->node_count = n;
    doc->valid = 1;
    doc->error = QUARVO_OK;
    doc->root.doc = doc;
    doc->root.index = 0;
    return true;

fail:
    doc->valid = 0;
    doc->error = code;
    doc->error_offset = offsets[i];
    return false;
#undef QUARVO_ROOM
#undef QUARVO_FAIL
#undef QUARVO_TOKEN
}

static bool quarvo_builder_available(void) { return true; }

const quarvo_build_kernel_t quarvo_build_kernels[] = {
    {"states", quarvo_build_tree_states, quarvo_builder_available},
    {"labels", quarvo_build_tree, quarvo_builder_available},
};

const size_t quarvo_build_kernel_count = sizeof(quarvo_build_kernels) / sizeof(quarvo_build_kernels[0]);
