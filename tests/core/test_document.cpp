// The document record: error texts, the arena, node reservation, the memory
// hooks and release on every path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_support.h"

TEST(ErrorString, EveryCodeAndOutsideTheTable) {
    struct Case {
        int32_t code;
        const char *text;
    };
    const Case cases[] = {
        {0, "success"},
        {1, "out of memory"},
        {2, "empty input or whitespace only"},
        {3, "unterminated string (missing closing quote)"},
        {4, "invalid raw control character in string"},
        {5, "invalid escape sequence inside string"},
        {6, "invalid json number format"},
        {7, "invalid keyword (expected true, false, or null)"},
        {8, "nesting depth limit exceeded"},
        {9, "missing comma separator"},
        {10, "missing colon separator"},
        {11, "trailing comma is not allowed"},
        {12, "unexpected token"},
        {13, "unclosed container"},
        {14, "trailing garbage after root value"},
        {15, "invalid utf-8 sequence in string"},
        {16, "string or container size exceeds 24-bit maximum (16MB/16M elements)"},
        {17, "unknown error"},
        {255, "unknown error"},
        {-1, "unknown error"},
        {INT32_MIN, "unknown error"},
    };
    for (const Case &c : cases) EXPECT_STREQ(quarvo_error_string(c.code), c.text) << c.code;
}

TEST(DocFree, NullDoesNothing) { quarvo_doc_free(nullptr); }

// A fresh document from a parse that needs no arena: it has taken no chunk.
static DocPtr fresh() {
    DocPtr d = parse("[]");
    EXPECT_TRUE(d && d->valid);
    EXPECT_EQ(d->arena_head, nullptr);
    EXPECT_EQ(d->arena_capacity, 0u);
    EXPECT_EQ(d->arena_used, 0u);
    return d;
}

TEST(Arena, FirstChunkFillsExactlyThenDoubles) {
    DocPtr d = fresh();
    char *first = static_cast<char *>(quarvo_arena_alloc(d.get(), 65536));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, d->arena_data);
    EXPECT_EQ(d->arena_used, 65536u);
    void *head = d->arena_head;

    char *p = static_cast<char *>(quarvo_arena_alloc(d.get(), 1));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(d->arena_head, head);                    // a new chunk
    EXPECT_EQ(d->arena_capacity, 131072u - 8);         // 131072 in all
    EXPECT_EQ(d->arena_used, 8u);                      // rounded to 8
    void *link;
    std::memcpy(&link, d->arena_head, sizeof link);
    EXPECT_EQ(link, head);                             // linked to the old one
    std::memset(first, 0xAB, 65536);                   // both blocks usable
    *p = 1;
}

TEST(Arena, GrowthFigures) {
    struct Step {
        uint64_t request;
        uint64_t capacity_after; // usable bytes of the newest chunk
        uint64_t used_after;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        // 65537 rounds to 65544, more than a first chunk holds: the request
        // plus 65544.
        {"just over the first chunk", {{65537, 131080, 65544}}},
        {"oversize", {{200000, 265536, 200000}}},
        // Larger than twice the current chunk: the request plus 65544.
        {"oversize after the first", {{1, 65536, 8}, {200000, 265536, 200000}}},
        {"small requests share a chunk", {{1, 65536, 8}, {8, 65536, 16}, {9, 65536, 32}}},
        {"doubling twice", {{65536, 65536, 65536}, {131064, 131064, 131064}, {1, 262120, 8}}}, // 262128 in all
    };
    for (const Case &c : cases) {
        DocPtr d = fresh();
        for (const Step &s : c.steps) {
            void *p = quarvo_arena_alloc(d.get(), s.request);
            ASSERT_NE(p, nullptr) << c.name;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << c.name;
            EXPECT_EQ(d->arena_capacity, s.capacity_after) << c.name << " request " << s.request;
            EXPECT_EQ(d->arena_used, s.used_after) << c.name << " request " << s.request;
            std::memset(p, 0x5A, s.request);
        }
    }
}

TEST(Arena, ImpossibleRequestsChangeNothing) {
    DocPtr d = fresh();
    for (uint64_t size : {UINT64_MAX, UINT64_MAX - 7, UINT64_MAX - 8, UINT64_MAX - 65550}) {
        EXPECT_EQ(quarvo_arena_alloc(d.get(), size), nullptr) << size;
        EXPECT_EQ(d->arena_head, nullptr);
        EXPECT_EQ(d->arena_capacity, 0u);
        EXPECT_EQ(d->arena_used, 0u);
    }
}

TEST(NodesReserve, GrowthFigures) {
    struct Case {
        uint64_t capacity_before;
        uint64_t needed;
        uint64_t capacity_after;
    };
    const Case cases[] = {
        {0, 1, 128}, {0, 128, 128}, {0, 129, 129}, {128, 129, 256},
        {128, 1000, 1000}, {128, 100, 128}, {3, 4, 6},
    };
    for (const Case &c : cases) {
        DocPtr d = parse("0");
        ASSERT_TRUE(d);
        if (!quarvo_nodes_inline(d.get())) quarvo_mem_free(&d->alloc, d->nodes);
        d->nodes = c.capacity_before
                       ? static_cast<quarvo_node_t *>(std::calloc(c.capacity_before, sizeof(quarvo_node_t)))
                       : nullptr;
        d->node_capacity = c.capacity_before;
        EXPECT_TRUE(quarvo_nodes_reserve(d.get(), c.needed));
        EXPECT_EQ(d->node_capacity, c.capacity_after) << c.capacity_before << " need " << c.needed;
        std::memset(d->nodes, 0, c.capacity_after * sizeof(quarvo_node_t));
    }
}

TEST(NodesReserve, NodesInTheRecordMoveOutWithTheirContents) {
    // A small document's nodes share the record's block; growing them takes
    // a block of their own and keeps every node written.
    DocPtr d = parse("[1,[2,3],{\"k\":4}]");
    ASSERT_TRUE(d && d->valid);
    ASSERT_TRUE(quarvo_nodes_inline(d.get()));
    const std::vector<quarvo_node_t> before(d->nodes, d->nodes + d->node_count);
    EXPECT_TRUE(quarvo_nodes_reserve(d.get(), 300));
    EXPECT_FALSE(quarvo_nodes_inline(d.get()));
    EXPECT_EQ(d->node_capacity, 300u);
    EXPECT_EQ(std::memcmp(d->nodes, before.data(), before.size() * sizeof(quarvo_node_t)), 0);
    EXPECT_EQ(quarvo_get_num(quarvo_pointer_get(d->root, "/2/k")), 4.0);
}

TEST(NodesReserve, CeilingRefusedWithoutChange) {
    DocPtr d = parse("0");
    ASSERT_TRUE(d);
    quarvo_node_t *before = d->nodes;
    uint64_t cap = d->node_capacity;
    EXPECT_FALSE(quarvo_nodes_reserve(d.get(), 0xFFFFFFFEull));
    EXPECT_FALSE(quarvo_nodes_reserve(d.get(), UINT64_MAX));
    EXPECT_EQ(d->nodes, before);
    EXPECT_EQ(d->node_capacity, cap);
    EXPECT_TRUE(quarvo_nodes_reserve(d.get(), cap)); // already enough
}

TEST(Hooks, ReallocateThroughAllocateCopiesAndReleases) {
    AllocLog log;
    quarvo_alloc_t h = log.hooks();
    h.reallocate = nullptr;
    char *p = static_cast<char *>(quarvo_mem_alloc(&h, 4));
    std::memcpy(p, "abcd", 4);
    char *q = static_cast<char *>(quarvo_mem_realloc(&h, p, 4, 8));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
    EXPECT_EQ(log.live, 1u); // the old block went back
    // A failing allocate leaves the old block alone.
    log.fail_at = log.calls + 1;
    EXPECT_EQ(quarvo_mem_realloc(&h, q, 8, 16), nullptr);
    EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
    quarvo_mem_free(&h, q);
    EXPECT_EQ(log.live, 0u);
}

TEST(Parse, InputsOf4GiBAreRefusedUnread) {
    // Nothing is read: the guard comes before the scan, so a one-byte buffer
    // with a huge stated length is safe to pass.
    const char one = '[';
    for (uint64_t len : {uint64_t(0x100000000ull), uint64_t(UINT64_MAX)}) {
        DocPtr d(quarvo_parse(&one, len));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->valid, 0);
        EXPECT_EQ(d->error, QUARVO_ERR_SIZE_LIMIT);
        EXPECT_EQ(d->error_offset, 0u);
        EXPECT_EQ(d->root.doc, nullptr);
        EXPECT_EQ(d->node_count, 0u);
    }
}

TEST(Parse, FailedDocumentLeavesRootAndCountZero) {
    for (const char *text : {"[1,]", "", "[", "{\"a\" 1}"}) {
        DocPtr d = parse(text);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->valid, 0) << text;
        EXPECT_NE(d->error, 0) << text;
        EXPECT_EQ(d->root.doc, nullptr) << text;
        EXPECT_EQ(d->root.index, 0u) << text;
        EXPECT_EQ(d->node_count, 0u) << text;
    }
}

// Every allocation of a parse, failed in turn: the parse gives code 1 and
// every block taken is given back (the record is the only allocation whose
// failure means no document, and it does not go through the hooks).
TEST(Parse, EachAllocationFailureIsReportedAndReleased) {
    // Escaped strings need the arena beyond its first chunk, a long slow-path
    // number needs a heap buffer, and enough tokens make the index and the
    // node array grow.
    std::string text = "[\"" + std::string(70000, 'x') + "\\n\", 1";
    text += std::string(600, '0');
    for (int i = 0; i < 3000; i++) text += ",[]";
    text += "]";
    AllocLog probe;
    quarvo_alloc_t ph = probe.hooks();
    DocPtr ok(quarvo_parse_with(&ph, text.data(), text.size()));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->error, 0) << quarvo_error_string(ok->error);
    ok.reset();
    EXPECT_EQ(probe.live, 0u);
    const size_t total = probe.calls;
    ASSERT_GE(total, 4u);

    for (size_t k = 1; k <= total; k++) {
        AllocLog log;
        log.fail_at = k;
        quarvo_alloc_t h = log.hooks();
        quarvo_doc_t *d = quarvo_parse_with(&h, text.data(), text.size());
        ASSERT_NE(d, nullptr) << k;
        EXPECT_EQ(d->valid, 0) << k;
        EXPECT_EQ(d->error, QUARVO_ERR_NOMEM) << k;
        EXPECT_EQ(d->root.doc, nullptr) << k;
        quarvo_doc_free(d);
        EXPECT_EQ(log.live, 0u) << "leak when allocation " << k << " fails";
    }
}

// Where each allocation failure is reported: before the scan (offset 0), while
// the index grows (the input length) and for the node array (0). The node
// array, sized from the index, never grows afterwards.
TEST(Parse, AllocationFailureOffsets) {
    std::string zeros = "[0";
    while (zeros.size() < 4095) zeros += ",0";
    zeros += "]"; // 4097 bytes, more than 512 entries
    struct Case {
        std::string text;
        size_t fail_at; // counted from 1
        uint64_t offset;
    };
    // An input of up to QUARVO_SMALL_INPUT bytes has its index on the stack:
    // its first allocation is the node array.
    const Case cases[] = {
        {zeros, 1, 0},               // the index
        {zeros, 2, zeros.size()},    // the index growing
        {"[1,2]", 1, 0},             // the node array
        {"[\"\\n\"]", 2, 1},         // the arena's first chunk, at the string
    };
    for (const Case &c : cases) {
        AllocLog log;
        log.fail_at = c.fail_at;
        quarvo_alloc_t h = log.hooks();
        DocPtr d(quarvo_parse_with(&h, c.text.data(), c.text.size()));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->error, QUARVO_ERR_NOMEM) << c.text.substr(0, 10) << " fail " << c.fail_at;
        EXPECT_EQ(d->error_offset, c.offset) << c.text.substr(0, 10) << " fail " << c.fail_at;
        EXPECT_EQ(d->valid, 0);
        d.reset();
        EXPECT_EQ(log.live, 0u);
    }
}
