// The structural index: its entries, its sizing and growth, and the early
// ends that need no tree.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"

// Run a scan over text into a fresh index.
struct Scan {
    quarvo_scan_status_t status;
    std::vector<uint32_t> entries;
};

static Scan scan_with(quarvo_scan_status_t (*fn)(quarvo_index_t *, const char *, uint64_t),
                      std::string_view text) {
    quarvo_index_t index = {};
    index.capacity = 4; // small, so growth is exercised too
    index.offsets = static_cast<uint32_t *>(std::malloc(index.capacity * sizeof(uint32_t)));
    Scan s;
    s.status = fn(&index, text.data(), text.size());
    s.entries.assign(index.offsets, index.offsets + index.count);
    std::free(index.offsets);
    return s;
}

TEST(ScanEntries, TokensQuotesAndStructure) {
    struct Case {
        std::string text;
        std::vector<uint32_t> entries;
        std::vector<uint32_t> marks; // what a scan that marks strings adds
    };
    const Case cases[] = {
        {" {\"a\" : [1, true]} ", {1, 2, 4, 6, 8, 9, 10, 12, 16, 17}, {}},
        {"{\"a\":[1,\"x\"]}", {0, 1, 3, 4, 5, 6, 7, 8, 10, 11, 12}, {}},
        {"\xEF\xBB\xBF{}", {0, 3, 4}, {}},    // a byte-order mark is a token, not whitespace
        {"\f", {0}, {}},                       // form feed is a token byte
        {"truex", {0}, {}},
        {"true x", {0, 5}, {}},
        {"\"x\"y", {0, 2, 3}, {}},             // a token straight after a closing quote
        {"\"a\\\"b\"", {0, 5}, {2}},          // an escaped quote stays inside; its backslash is marked
        {"\"\\\\\"", {0, 3}, {1, 2}},        // an escaped backslash does not escape the quote
        {"\"{[,:]}\"", {0, 7}, {}},            // nothing else inside a string is recorded
        {"1\v2", {0}, {}},                     // vertical tab is not whitespace
        {"[1\t,\r\n2 ]", {0, 1, 3, 6, 8}, {}},
        {"\x80\xFF", {0}, {}},
        {"[\"\\u00e9\", \"\\/\"]", {0, 1, 8, 9, 11, 14, 15}, {2, 12}},
        {"\\ \"\\\\\"", {0, 2, 5}, {3, 4}},  // a backslash outside a string is a token
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> marked = c.entries;
        marked.insert(marked.end(), c.marks.begin(), c.marks.end());
        std::sort(marked.begin(), marked.end());
        Scan s = scan_with(quarvo_scan_bytes, c.text);
        EXPECT_EQ(s.status, QUARVO_SCAN_COMPLETE) << c.text;
        EXPECT_EQ(s.entries, c.entries) << c.text;
        Scan m = scan_with(quarvo_scan_bytes_marking, c.text);
        EXPECT_EQ(m.status, QUARVO_SCAN_COMPLETE) << c.text;
        EXPECT_EQ(m.entries, marked) << c.text;
        Scan fast = scan_with(quarvo_scan, c.text);
        EXPECT_EQ(fast.status, s.status) << c.text;
        EXPECT_EQ(fast.entries, quarvo_scan_stepper() ? marked : c.entries) << c.text;
    }
}

// Control bytes inside strings: the strict scan ends early; the others go on,
// and one that marks strings records each of them.
TEST(ScanEntries, ControlBytesInStrings) {
    const std::string text("[\"a\tb\\\n\", \"\x01\"]", 14);
    const Scan strict = scan_with(quarvo_scan_bytes, text);
    EXPECT_EQ(strict.status, QUARVO_SCAN_EARLY);
    const Scan plain = scan_with(quarvo_scan_bytes_leaving_controls, text);
    EXPECT_EQ(plain.status, QUARVO_SCAN_COMPLETE);
    EXPECT_EQ(plain.entries, (std::vector<uint32_t>{0, 1, 7, 8, 10, 12, 13}));
    const Scan marked = scan_with(quarvo_scan_bytes_marking, text);
    EXPECT_EQ(marked.status, QUARVO_SCAN_COMPLETE);
    EXPECT_EQ(marked.entries, (std::vector<uint32_t>{0, 1, 3, 5, 6, 7, 8, 10, 11, 12, 13}));
}

// Early ends: the builder does not run and the offset is the input length.
TEST(ScanEarlyEnd, CodesAndOffsets) {
    struct Case {
        std::string text;
        int32_t code;
    };
    const Case cases[] = {
        {"", QUARVO_ERR_EMPTY},
        {" \t\r\n", QUARVO_ERR_EMPTY},
        {"\"abc", QUARVO_ERR_UNEXPECTED_TOKEN},               // unterminated
        {"\"a\\\"", QUARVO_ERR_UNEXPECTED_TOKEN},             // closing quote escaped
        {std::string("[\"\x01\"]", 5), QUARVO_ERR_UNEXPECTED_TOKEN}, // raw control byte
        {std::string("[\"\\\x01\"]", 6), QUARVO_ERR_UNEXPECTED_TOKEN}, // even after a backslash
        {std::string("\"\0\"", 3), QUARVO_ERR_UNEXPECTED_TOKEN},
        {"[1, \"\t\"]", QUARVO_ERR_UNEXPECTED_TOKEN},          // raw tab inside a string
        {"  \"", QUARVO_ERR_UNEXPECTED_TOKEN},
    };
    for (const Case &c : cases) {
        DocPtr d = parse(c.text);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->error, c.code) << c.text;
        EXPECT_EQ(d->error_offset, c.text.size()) << c.text;
        EXPECT_EQ(d->valid, 0);
        EXPECT_EQ(d->nodes, nullptr) << "builder must not run for " << c.text;
    }
}

// The index starts at one entry per 8 bytes (at least 256) and doubles.
TEST(ScanSizing, InitialCapacityAndDoubling) {
    std::string zeros4097 = "[0";
    while (zeros4097.size() < 4096) zeros4097 += ",0";
    zeros4097 += "]";
    ASSERT_EQ(zeros4097.size(), 4097u);
    struct Case {
        std::string text;
        std::vector<size_t> index_bytes; // first allocation, then each growth
    };
    const Case cases[] = {
        {std::string(2046, ' ') + "1", {256 * 4}},
        {std::string(2047, ' ') + "1", {256 * 4}},
        {std::string(4095, ' ') + "1", {512 * 4}},
        {zeros4097, {512 * 4, 1024 * 4, 2048 * 4, 4096 * 4, 8192 * 4}},
    };
    for (const Case &c : cases) {
        AllocLog log;
        quarvo_alloc_t h = log.hooks();
        DocPtr d(quarvo_parse_with(&h, c.text.data(), c.text.size()));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->error, 0) << quarvo_error_string(d->error);
        // Event 0 is the index, which grows by reallocation; the node array
        // is the allocation after it.
        std::vector<size_t> index_bytes;
        for (size_t k = 0; k < log.events.size(); k++) {
            if (k > 0 && log.events[k].what == 'a') break;
            index_bytes.push_back(log.events[k].size);
        }
        EXPECT_EQ(index_bytes, c.index_bytes) << c.text.size() << " bytes";
    }
}
