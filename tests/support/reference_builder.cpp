/*
 * The reference builder: one switch on the token, the state as bits. The
 * tests and the fuzz targets hold the core's builders against it; the core
 * itself never uses it.
 */
#include <string.h>

#include "builder_states.h"
#include "reference.h"

// Builds the document's node array in one pass over the index, where each entry gives the byte
// offset of a token in the input. Nodes are laid out in document order, a container ahead of its
// contents, and linked by index rather than by pointer. The state bits say which tokens may come
// next, while st remembers the kind, node and child count of each open container. Strings and
// numbers are handed to the core's own parsers. A refused token leaves through fail, and success
// fills in the root.
bool quarvo_build_tree_states(quarvo_doc_t *doc, const char *input, const quarvo_index_t *index) {
    const uint32_t *offsets = index->offsets;
    const uint64_t count = index->count;
    const uint64_t length = doc->input_length;

    /* Room for every node, valid document or not: each begins at an index
     * entry of its own. The walk below still checks before each node, so
     * that a node with no entry of its own would show up as a capacity that
     * differs from the fast builders', which rely on this bound. */
    uint64_t capacity = count;
    // Node indices are stored in 32 bits, so the bound keeps n + 1 from wrapping in next and
    // first_child.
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

    // Only the slots below depth hold data; each is filled when its container opens.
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
/* Room for node n; never grows the array while the bound above holds. */
#define QUARVO_ROOM()                                                                     \
    if (n + 1 > doc->node_capacity && !quarvo_nodes_reserve(doc, n + 1)) {                \
        code = QUARVO_ERR_NOMEM;                                                          \
        goto fail;                                                                        \
    }
// The jump leaves i on the refused entry, which is where fail takes the error offset from.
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
            // The state is checked before the string is parsed, so a misplaced string is reported
            // as misplaced even if its contents are bad too.
            if (!(state & (QUARVO_EXPECT_VALUE | QUARVO_EXPECT_KEY))) QUARVO_FAIL(quarvo_value_refusal(state));
            quarvo_node_t *node = &doc->nodes[n];
            /* The closing quote: the next entry whose byte is a quote (in a
             * marked index, the string's marks come before it). */
            uint64_t close = i + 1;
            while (input[offsets[close]] != '"') close++;
            if (!quarvo_parse_string(doc, node, input, offsets[i], offsets[close])) {
                code = doc->error;
                goto fail;
            }
            node->next = (uint32_t)(n + 1);
            // Keys and values both count here; the closing brace halves the total.
            if (depth) st.counter[depth - 1]++;
            n++;
            i = close + 1;
            // The state still dates from before the string, which is how a key is told from a
            // value.
            state = (state & QUARVO_EXPECT_KEY) ? QUARVO_EXPECT_COLON : QUARVO_AFTER_VALUE();
            break;
        }
        case ',':
            if (!(state & QUARVO_EXPECT_COMMA))
                QUARVO_FAIL((state & QUARVO_EXPECT_COLON) ? QUARVO_ERR_MISSING_COLON : QUARVO_ERR_UNEXPECTED_TOKEN);
            i++;
            // Neither state lets the container close, so a bracket straight after a comma is
            // refused.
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
            // Checked before st is written: the deepest container allowed uses slot
            // QUARVO_MAX_DEPTH - 1.
            if (depth == QUARVO_MAX_DEPTH) QUARVO_FAIL(QUARVO_ERR_DEPTH);
            const uint8_t kind = b == '[' ? QUARVO_ARRAY : QUARVO_OBJECT;
            quarvo_node_t *node = &doc->nodes[n];
            node->tag = kind;
            // Set even for an empty container, whose next then comes out as the same index.
            node->payload.first_child = (uint32_t)(n + 1);
            // This must come before depth goes up, while depth - 1 still means the parent.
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
                // In an array, a value is required with no right to close only after a comma, as
                // in [1,]. After a colon the innermost container is an object, so {"a":] is an
                // unexpected token instead.
                bool after_comma = (state & QUARVO_EXPECT_VALUE) && depth && st.kind[depth - 1] == QUARVO_ARRAY;
                QUARVO_FAIL(after_comma ? QUARVO_ERR_TRAILING_COMMA : QUARVO_ERR_UNEXPECTED_TOKEN);
            }
            depth--;
            const uint32_t c = st.container[depth];
            const uint8_t kind = st.kind[depth];
            // {"a":1,"b":2} counts four nodes, giving a size of 2.
            const uint32_t size = kind == QUARVO_OBJECT ? st.counter[depth] / 2 : st.counter[depth];
            if (size > QUARVO_MAX_SIZE) QUARVO_FAIL(QUARVO_ERR_SIZE_LIMIT);
            // By now n is past the whole subtree, so next skips it. In [1,[2],3] the inner array
            // is node 2, its child is node 3, and its next is 4.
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
                // The length test comes first so that the comparison stays within the token.
                if (end - off < 5 || memcmp(p, quarvo_keyword_false_head, 4) != 0 || p[4] != 'e')
                    QUARVO_FAIL(QUARVO_ERR_INVALID_KEYWORD);
                len = 5;
                node->tag = QUARVO_BOOL;
                node->payload.boolean = 0;
            } else {
                if (end - off < 4 || memcmp(p, b == 't' ? quarvo_keyword_true : quarvo_keyword_null, 4) != 0)
                    QUARVO_FAIL(QUARVO_ERR_INVALID_KEYWORD);
                len = 4;
                if (b == 't') {
                    node->tag = QUARVO_BOOL;
                    node->payload.boolean = 1;
                } else {
                    node->tag = QUARVO_NULL;
                }
            }
            // Only whitespace may follow up to the next entry, so truex is refused, with the error
            // placed at the t.
            for (uint64_t k = off + len; k < end; k++)
                if (!quarvo_is_ws((unsigned char)input[k])) QUARVO_FAIL(QUARVO_ERR_INVALID_KEYWORD);
            node->next = (uint32_t)(n + 1);
            if (depth) st.counter[depth - 1]++;
            n++;
            i++;
            state = QUARVO_AFTER_VALUE();
            break;
        }
        // Any other byte lands here, so what cannot start a token also goes to the number parser.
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

    // Reached only when every token was accepted, so [1 is reported at the end of the input, while
    // an earlier error takes precedence.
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
    // The first node made is the outermost value, so the root is always index 0.
    doc->root.index = 0;
    return true;

// The node array stays attached to doc, and node_count is not updated.
fail:
    doc->valid = 0;
    doc->error = code;
    doc->error_offset = offsets[i];
    return false;
}

