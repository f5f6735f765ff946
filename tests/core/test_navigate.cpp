// Reading a document: accessors, member and element lookup, iteration and
// JSON Pointer resolution.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

// One object with duplicates, escaped keys, a key holding a NUL byte, keys
// that need pointer escapes, nested containers and a 300-byte key.
static const std::string kLongKey(300, 'x');
static const std::string kFixture =
    "{\"a\":[10,{\"b\":\"x\"},[]],\"\":\"empty\",\"k\":1,\"k\":2,\"a\\u0062\":3,"
    "\"/0\":4,\"~1\":5,\"~2\":6,\"~\":7,\"n\\u0000ul\":8,\"e\":{\"\":9},\"s\":\"abc\","
    "\"o\":{},\"a/b\":10,\"" + kLongKey + "\":11,\"t\":true,\"z\":null}";

class Navigate : public ::testing::Test {
protected:
    void SetUp() override {
        doc = parse(kFixture);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->valid, 1) << quarvo_error_string(doc->error) << " at " << doc->error_offset;
        root = doc->root;
    }
    quarvo_value_t get(const std::string &key) const { return quarvo_obj_get(root, key.data(), key.size()); }
    DocPtr doc;
    quarvo_value_t root;
};

// What a handle holds, written compactly for comparison: "null handle",
// "num 10", "str abc", "arr 3", "obj 0", "bool 1", "null".
static std::string show(quarvo_value_t v) {
    if (!v.doc) return "null handle";
    switch (quarvo_type(v)) {
    case QUARVO_NULL: return "null";
    case QUARVO_BOOL: return "bool " + std::to_string(quarvo_get_bool(v));
    case QUARVO_NUMBER: return "num " + std::to_string(int(quarvo_get_num(v)));
    case QUARVO_STRING: return "str " + std::string(quarvo_get_str(v), quarvo_str_len(v));
    case QUARVO_ARRAY: return "arr " + std::to_string(quarvo_size(v));
    case QUARVO_OBJECT: return "obj " + std::to_string(quarvo_size(v));
    }
    return "?";
}

TEST_F(Navigate, Accessors) {
    quarvo_value_t s = get("s");
    EXPECT_EQ(quarvo_type(s), QUARVO_STRING);
    EXPECT_EQ(quarvo_size(s), 0u);
    EXPECT_EQ(quarvo_str_len(s), 3u);
    EXPECT_EQ(quarvo_size(root), 17u);
    EXPECT_EQ(quarvo_str_len(root), 0u);
    EXPECT_EQ(quarvo_get_str(root), nullptr);
    EXPECT_FALSE(quarvo_is_null(root));
    EXPECT_TRUE(quarvo_is_null(get("z")));
    // The null handle reads as null, empty and without content.
    quarvo_value_t none = quarvo_null_handle();
    EXPECT_EQ(quarvo_type(none), QUARVO_NULL);
    EXPECT_TRUE(quarvo_is_null(none));
    EXPECT_EQ(quarvo_size(none), 0u);
    EXPECT_EQ(quarvo_str_len(none), 0u);
    EXPECT_EQ(quarvo_get_str(none), nullptr);
    // Getters on another kind give harmless defaults.
    EXPECT_TRUE(quarvo_get_bool(get("t")));
    EXPECT_FALSE(quarvo_get_bool(get("k")));
    EXPECT_EQ(quarvo_get_num(get("t")), 0.0);
    EXPECT_EQ(quarvo_get_num(none), 0.0);
}

TEST_F(Navigate, MemberLookup) {
    struct Case {
        std::string key;
        std::string want;
    };
    const Case cases[] = {
        {"k", "num 1"},                 // first duplicate wins
        {"ab", "num 3"},                // written with an escape
        {"a", "arr 3"},                 // "a" does not find "ab", nor the reverse
        {"", "str empty"},
        {std::string("n\0ul", 4), "num 8"}, // a NUL inside the key
        {"n", "null handle"},
        {"abc", "null handle"},
        {"A", "null handle"},           // no case folding
        {kLongKey, "num 11"},
        {kLongKey + "x", "null handle"},
    };
    for (const Case &c : cases) EXPECT_EQ(show(get(c.key)), c.want) << c.key;
    EXPECT_EQ(show(quarvo_obj_get(root, nullptr, 0)), "str empty"); // null key = empty key
    EXPECT_EQ(show(quarvo_obj_get(get("a"), "0", 1)), "null handle");   // not an object
    EXPECT_EQ(show(quarvo_obj_get(get("o"), "", 0)), "null handle");    // empty object
    EXPECT_EQ(show(quarvo_obj_get(quarvo_null_handle(), "k", 1)), "null handle");
}

TEST_F(Navigate, ElementLookup) {
    quarvo_value_t a = get("a");
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "num 10"}, {1, "obj 1"}, {2, "arr 0"}, {3, "null handle"}, {UINT64_MAX, "null handle"},
    };
    for (const auto &[pos, want] : cases) EXPECT_EQ(show(quarvo_arr_get(a, pos)), want) << pos;
    EXPECT_EQ(show(quarvo_arr_get(root, 0)), "null handle");
    EXPECT_EQ(show(quarvo_arr_get(quarvo_arr_get(a, 2), 0)), "null handle");
    EXPECT_EQ(show(quarvo_arr_get(quarvo_null_handle(), 0)), "null handle");
}

TEST_F(Navigate, Iteration) {
    // Array: each step has the null handle as its key.
    std::vector<std::string> seen;
    quarvo_iter_t it = quarvo_iter_init(get("a"));
    EXPECT_FALSE(it.valid);
    while (quarvo_iter_next(&it)) {
        EXPECT_TRUE(it.valid);
        EXPECT_EQ(it.key.doc, nullptr);
        seen.push_back(show(it.value));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"num 10", "obj 1", "arr 0"}));
    EXPECT_FALSE(it.valid);
    EXPECT_FALSE(quarvo_iter_next(&it)); // stays at the end

    // Object: keys and values in text order, duplicates included.
    std::vector<std::string> keys;
    it = quarvo_iter_init(root);
    EXPECT_TRUE(it.is_object);
    while (quarvo_iter_next(&it)) {
        keys.push_back(std::string(quarvo_get_str(it.key), quarvo_str_len(it.key)));
        if (keys.size() == 3) {
            EXPECT_EQ(show(it.value), "num 1");
        } else if (keys.size() == 4) {
            EXPECT_EQ(show(it.value), "num 2");
        }
    }
    ASSERT_EQ(keys.size(), 17u);
    EXPECT_EQ(keys[0], "a");
    EXPECT_EQ(keys[2], "k");
    EXPECT_EQ(keys[3], "k");
    EXPECT_EQ(keys[9], std::string("n\0ul", 4));
    EXPECT_EQ(keys[16], "z");

    // Nothing to iterate: empty containers, scalars, the null handle.
    for (quarvo_value_t v : {get("o"), quarvo_arr_get(get("a"), 2), get("k"), get("s"), quarvo_null_handle()}) {
        quarvo_iter_t e = quarvo_iter_init(v);
        EXPECT_FALSE(quarvo_iter_next(&e)) << show(v);
        EXPECT_FALSE(e.valid);
    }
    EXPECT_FALSE(quarvo_iter_next(nullptr));
}

TEST_F(Navigate, PointerResolution) {
    struct Case {
        std::string path;
        std::string want;
    };
    const Case cases[] = {
        {"", "obj 17"},
        {"/", "str empty"},          // the empty key
        {"/e/", "num 9"},            // a trailing slash opens an empty last segment
        {"/~01", "num 5"},           // unescaped once, left to right: key ~1
        {"/~10", "num 4"},           // key /0
        {"/a~1b", "num 10"},
        {"/~2", "num 6"},            // an unknown escape is kept
        {"/~", "num 7"},
        {"/k", "num 1"},
        {"/ab", "num 3"},
        {"/a/0", "num 10"},
        {"/a/1/b", "str x"},
        {"/a/2", "arr 0"},
        {"/" + kLongKey, "num 11"},  // past the local buffer
        {"/" + kLongKey + "y", "null handle"},
        {"/a/3", "null handle"},
        {"/a/-", "null handle"},
        {"/a/00", "null handle"},
        {"/a/01", "null handle"},
        {"/a/+1", "null handle"},
        {"/a/ 1", "null handle"},
        {"/a/1a", "null handle"},
        {"/a/", "null handle"},
        {"/a/4294967296", "null handle"},
        {"/a/16777216", "null handle"},
        {"/a/99999999999999999999999", "null handle"},
        {"#/a", "null handle"},      // no fragment form
        {"a", "null handle"},
        {"/n", "null handle"},       // a key with a NUL byte cannot be named
        {"/s/0", "null handle"},     // scalars have no children
        {"/a/0/x", "null handle"},
        {"/z/", "null handle"},
        {"/missing", "null handle"},
        {"/e//", "null handle"},
    };
    for (const Case &c : cases) EXPECT_EQ(show(quarvo_pointer_get(root, c.path.c_str())), c.want) << c.path;
    // A path is a C string: it ends at its first NUL.
    EXPECT_EQ(show(quarvo_pointer_get(root, "/k\0/ignored")), "num 1");
    EXPECT_EQ(show(quarvo_pointer_get(get("k"), "")), "num 1"); // scalar start, empty path
    EXPECT_EQ(show(quarvo_pointer_get(get("a"), "/")), "null handle");
    EXPECT_EQ(show(quarvo_pointer_get(root, nullptr)), "null handle");
    EXPECT_EQ(show(quarvo_pointer_get(quarvo_null_handle(), "")), "null handle");
}

TEST(PointerHeap, LongSegmentsEscapesAndMisses) {
    // Segments of 256 bytes or more are unescaped in a heap buffer; this runs
    // under the sanitizers too, so a leak or overrun on any path shows.
    std::string key(299, 'k');
    key[10] = '/';
    std::string doc_text = "{\"" + key + "\":[1,2]}";
    DocPtr d = parse(doc_text);
    ASSERT_TRUE(d && d->valid);
    std::string esc = "/" + key;
    esc.replace(11, 1, "~1");
    const std::pair<std::string, std::string> cases[] = {
        {esc + "/1", "num 2"},
        {esc + "/2", "null handle"},
        {std::string("/").append(256, 'k'), "null handle"},
        {esc + "/" + std::string(300, '1'), "null handle"},
    };
    for (const auto &[path, want] : cases) {
        EXPECT_EQ(show(quarvo_pointer_get(d->root, path.c_str())), want) << path.size();
    }
}

TEST(Lookup, NeverChangesTheDocument) {
    DocPtr d = parse("{\"a\":[1]}");
    ASSERT_TRUE(d && d->valid);
    std::vector<unsigned char> before(reinterpret_cast<unsigned char *>(d->nodes),
                                      reinterpret_cast<unsigned char *>(d->nodes + d->node_count));
    quarvo_obj_get(d->root, "b", 1);
    quarvo_arr_get(d->root, 5);
    quarvo_pointer_get(d->root, "/a/9");
    quarvo_iter_t it = quarvo_iter_init(d->root);
    while (quarvo_iter_next(&it)) {}
    EXPECT_EQ(d->error, 0);
    EXPECT_EQ(d->valid, 1);
    EXPECT_EQ(std::memcmp(before.data(), d->nodes, before.size()), 0);
}
