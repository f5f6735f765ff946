// The tree builder: node layouts, every structural error with its offset,
// and the depth and size limits.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

// Parses literal and generated JSON texts and compares the result with hand-worked expectations.
// For accepted input, expect_layout walks the node array in document order, a container before its
// children, and checks each node's type, size and link against a table of these records. For
// rejected input, expect_errors checks the code and byte offset, and that no tree is left behind.
// The remaining tests read scalar payloads directly and build inputs on either side of the depth
// and size limits. Here next is the index just past a node's whole subtree, so a last child has
// the same next as its parent.
struct NodeWant {
    int type;
    uint32_t size;
    uint32_t next;
};

// The assertions on validity and node count come before the loop because it indexes the node array
// by the table's length. A failed ASSERT leaves only this helper, so the calling test goes on to
// its next document.
static void expect_layout(std::string_view text, const std::vector<NodeWant> &want) {
    DocPtr d = parse(text);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->valid, 1) << text << ": " << quarvo_error_string(d->error);
    EXPECT_EQ(d->error, 0);
    EXPECT_EQ(d->error_offset, 0u);
    EXPECT_EQ(d->root.doc, d.get());
    EXPECT_EQ(d->root.index, 0u);
    ASSERT_EQ(d->node_count, want.size()) << text;
    // The root's subtree is the whole document, so its link must land one past the last node.
    EXPECT_EQ(d->nodes[0].next, d->node_count) << text;
    for (size_t k = 0; k < want.size(); k++) {
        const quarvo_node_t &n = d->nodes[k];
        // The tag packs the type into its low 8 bits and the size above them: bytes for a string,
        // children for an array, members for an object, 0 for the other kinds.
        EXPECT_EQ(int(n.tag & 0xFF), want[k].type) << text << " node " << k;
        EXPECT_EQ(n.tag >> 8, want[k].size) << text << " node " << k;
        EXPECT_EQ(n.next, want[k].next) << text << " node " << k;
        if (want[k].type == QUARVO_ARRAY || want[k].type == QUARVO_OBJECT) {
            // This holds for empty containers too. In "[[],{},[[]]]" node 1 has first_child 2,
            // equal to its next, so the size or that equality tells that there is no child.
            EXPECT_EQ(n.payload.first_child, k + 1) << text << " node " << k;
        }
    }
}

enum { N = QUARVO_NULL, B = QUARVO_BOOL, D = QUARVO_NUMBER, S = QUARVO_STRING, A = QUARVO_ARRAY, O = QUARVO_OBJECT };

TEST(Layout, NestedDocuments) {
    // Node 2, the inner array, has children 3 and 4 and so links to 5. Node 5, the object, covers
    // its key 6 and value 7 and links to 8, the end.
    expect_layout("[1,[2,3],{\"a\":null}]",
                  {{A, 3, 8}, {D, 0, 2}, {A, 2, 5}, {D, 0, 4}, {D, 0, 5}, {O, 1, 8}, {S, 1, 7}, {N, 0, 8}});
    expect_layout("{\"a\":{\"b\":[1,2,3]}}",
                  {{O, 1, 8}, {S, 1, 2}, {O, 1, 8}, {S, 1, 4}, {A, 3, 8}, {D, 0, 6}, {D, 0, 7}, {D, 0, 8}});
    expect_layout("{\"a\":1,\"b\":[]}", {{O, 2, 5}, {S, 1, 2}, {D, 0, 3}, {S, 1, 4}, {A, 0, 5}});
    expect_layout("{\"a\":[1,\"x\"]}", {{O, 1, 5}, {S, 1, 2}, {A, 2, 5}, {D, 0, 4}, {S, 1, 5}});
    expect_layout("\"\"", {{S, 0, 1}});
    expect_layout("[[],{},[[]]]", {{A, 3, 5}, {A, 0, 2}, {O, 0, 3}, {A, 1, 5}, {A, 0, 5}});
    expect_layout(" [true ,false,\tnull\n] ", {{A, 3, 4}, {B, 0, 2}, {B, 0, 3}, {N, 0, 4}});
}

TEST(Layout, ScalarPayloads) {
    DocPtr d = parse("[true,false,-2.5,\"a\\u0062\"]");
    ASSERT_TRUE(d && d->valid);
    EXPECT_EQ(d->nodes[1].payload.boolean, 1);
    EXPECT_EQ(d->nodes[2].payload.boolean, 0);
    EXPECT_EQ(d->nodes[3].payload.num, -2.5);
    EXPECT_EQ(std::string(d->nodes[4].payload.str, d->nodes[4].tag >> 8), "ab");
}

TEST(Keywords, AcceptedWithWhitespaceOnly) {
    for (const char *text : {"null ", " false", "true\n", "[null\t]", "{\"k\":false\r}"}) {
        DocPtr d = parse(text);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->valid, 1) << text << ": " << quarvo_error_string(d->error);
    }
}

struct ErrorCase {
    std::string text;
    int32_t code;
    uint64_t offset;
};

// A rejected text still yields a document, which carries the error but has no nodes and a null
// root handle.
static void expect_errors(const std::vector<ErrorCase> &cases) {
    for (const ErrorCase &c : cases) {
        DocPtr d = parse(c.text);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->valid, 0) << c.text;
        EXPECT_EQ(d->error, c.code) << c.text << ": got " << quarvo_error_string(d->error);
        EXPECT_EQ(d->error_offset, c.offset) << c.text;
        EXPECT_EQ(d->node_count, 0u) << c.text;
        EXPECT_EQ(d->root.doc, nullptr) << c.text;
    }
}

// Offsets count bytes from 0 and name the token that could not be accepted. A trailing comma is
// reported at the closing bracket after it, and an unclosed container at the end of the text:
// "[1,2" gives 4.
TEST(Errors, EveryStructuralCodeWithItsOffset) {
    expect_errors({
        // trailing commas
        {"[1,]", 11, 3}, {"[1,2,]", 11, 5}, {"{\"a\":1,}", 11, 7}, {"[[],]", 11, 4},
        // unexpected tokens
        {"]", 12, 0}, {"{\"a\":]}", 12, 5}, {"[,1]", 12, 1}, {"{\"a\":,1}", 12, 5},
        {"{,}", 12, 1}, {"{\"a\"}", 12, 4}, {"{\"a\":}", 12, 5}, {"{1:2}", 12, 1},
        {",", 12, 0}, {":", 12, 0}, {"}", 12, 0}, {"{[]}", 12, 1}, {"[1]]", 12, 3},
        // missing colon / comma
        {"{\"a\" 1}", 10, 5}, {"{\"a\",1}", 10, 4}, {"{\"a\" {}}", 10, 5}, {"{\"a\" \"b\"}", 10, 5},
        {"[1:2]", 9, 2}, {"[1 2]", 9, 3}, {"[true x]", 9, 6}, {"{\"a\":1 \"b\":2}", 9, 7},
        {"{\"a\":1:2}", 9, 6}, {"[[] []]", 9, 4},
        // mismatched brackets
        {"[}", 12, 1}, {"{]", 12, 1}, {"[1}", 12, 2}, {"{\"a\":1]", 12, 6},
        // keywords
        {"tru", 7, 0}, {"nul", 7, 0}, {"truex", 7, 0}, {"falsey", 7, 0}, {"nulll", 7, 0},
        {"fals", 7, 0}, {"[nul]", 7, 1}, {"{\"k\":tru}", 7, 5}, {"[true\f]", 7, 1},
        // only lower-case t, f, n start a keyword; the rest are numbers
        {"True", 6, 0}, {"Null", 6, 0}, {"x", 6, 0}, {"-", 6, 0}, {"\xEF\xBB\xBF{}", 6, 0},
        // trailing tokens after the root
        {"true x", 12, 5}, {"1 2", 12, 2}, {"[] x", 12, 3}, {"{} }", 12, 3}, {"\"x\"y", 12, 3},
        {"[]]", 12, 2}, {"{}{}", 12, 2},
        // unclosed containers
        {"[", 13, 1}, {"[[[[", 13, 4}, {"{\"a\":1", 13, 6}, {"{\"a\"", 13, 4}, {"[1,2", 13, 4},
        {"{\"a\":", 13, 5}, {"[1,", 13, 3},
        // token routines report at the token
        {"[1,01]", 6, 3}, {"{\"a\\x\":1}", 5, 1}, {"[\"\\ud800\"]", 5, 1},
        {"[0, \"\xC0\xAF\"]", 15, 4},
    });
}

TEST(Limits, DepthThousandValidThousandAndOneFails) {
    std::string ok = std::string(1000, '[') + std::string(1000, ']');
    // Arrays and objects share one depth count. In the third case the object at offset 999 is
    // level 1000, and the array after its key and colon, at 1004, is level 1001.
    expect_errors({{std::string(1001, '[') + std::string(1001, ']'), QUARVO_ERR_DEPTH, 1000},
                   {std::string(1000, '[') + "{" , QUARVO_ERR_DEPTH, 1000},
                   {std::string(999, '[') + "{\"a\":[{}]}" + std::string(999, ']'), QUARVO_ERR_DEPTH, 1004}});
    DocPtr d = parse(ok);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->valid, 1);
    EXPECT_EQ(d->node_count, 1000u);
    EXPECT_EQ(d->nodes[999].next, 1000u);
}

TEST(Limits, ContainerSizeAt24Bits) {
    // An object's size is its member count: 16777215 members fit even though
    // its counter holds keys and values.
    struct Case {
        char open, close;
        const char *member; // one child, written count times with commas
        uint32_t count;
        bool valid;
    };
    const Case cases[] = {
        {'[', ']', "0", 0xFFFFFF, true},
        {'[', ']', "0", 0x1000000, false},
        {'{', '}', "\"\":0", 0xFFFFFF, true},
        {'{', '}', "\"\":0", 0x1000000, false},
    };
    for (const Case &c : cases) {
        const size_t len = std::strlen(c.member);
        std::string text;
        text.reserve((len + 1) * size_t(c.count) + 2);
        text += c.open;
        // The first pass appends to text itself and later ones to the result of appending a comma,
        // so no comma leads or trails. The object cases repeat the empty key, and each duplicate
        // counts as a member.
        for (uint32_t k = 0; k < c.count; k++) (k ? text.append(",") : text).append(c.member, len);
        text += c.close;
        DocPtr d = parse(text);
        ASSERT_TRUE(d);
        if (c.valid) {
            EXPECT_EQ(d->valid, 1) << c.open << c.count << ": " << quarvo_error_string(d->error);
            EXPECT_EQ(d->nodes[0].tag >> 8, c.count) << c.open;
        } else {
            EXPECT_EQ(d->error, QUARVO_ERR_SIZE_LIMIT) << c.open << c.count;
            EXPECT_EQ(d->error_offset, text.size() - 1) << c.open; // the closing bracket
        }
    }
}

TEST(NodeArray, SizedOnceFromTheIndex) {
    // Every node begins at an index entry of its own, so one node per entry
    // is enough for any input: "[[[[" (4 entries, 4 nodes, the worst case)
    // and a complete document (16 entries, 8 nodes) alike.
    DocPtr d = parse("[[[[");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->error, QUARVO_ERR_UNCLOSED);
    EXPECT_EQ(d->node_capacity, 4u);
    DocPtr v = parse("[1,[2,3],{\"a\":null}]");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->node_count, 8u);
    // Of the 16 entries, three commas, a colon, three closing brackets and the key's closing quote
    // make no node, which leaves 8.
    EXPECT_EQ(v->node_capacity, 16u);
}
