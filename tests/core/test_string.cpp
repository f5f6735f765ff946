// The string token routine: zero-copy and decoded forms, every failure code
// and the order in which they win, the UTF-8 check against a reference
// validator, word-scan boundaries, the size limit, the arena copy, and whole
// parses that put strings in keys and values.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "test_support.h"

namespace {

// Calls the routine directly on '"' + content + '"', with a document of its
// own for the arena and the error code.
class StringRoutine : public ::testing::Test {
  protected:
    void SetUp() override {
        doc_ = parse("null");
        ASSERT_TRUE(doc_ && doc_->valid);
    }

    // Runs the routine; on success the node describes the result.
    bool run(std::string_view content) {
        text_.assign(1, '"');
        text_.append(content);
        text_.push_back('"');
        doc_->error = 0;
        std::memset(&node_, 0xAB, sizeof node_);
        return quarvo_parse_string(doc_.get(), &node_, text_.data(), 0, uint32_t(text_.size() - 1));
    }

    std::string bytes() const { return std::string(node_.payload.str, node_.tag >> 8); }
    bool zero_copy() const { return node_.payload.str == text_.data() + 1; }

    DocPtr doc_;
    std::string text_;
    quarvo_node_t node_;
};

// An independent statement of well-formed UTF-8: decode each sequence and
// check its length against the smallest form, its range and surrogates.
bool reference_utf8(std::string_view s) {
    size_t k = 0;
    while (k < s.size()) {
        unsigned char b = s[k];
        uint32_t cp;
        size_t len;
        if (b < 0x80) {
            k++;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F, len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F, len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07, len = 4;
        } else {
            return false;
        }
        if (k + len > s.size()) return false;
        for (size_t j = 1; j < len; j++) {
            unsigned char c = s[k + j];
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        k += len;
    }
    return true;
}

} // namespace

/*==============================================================================
 * Results
 *============================================================================*/

TEST_F(StringRoutine, ContentWithoutBackslashPointsIntoTheInput) {
    const std::string_view cases[] = {
        "", "abc", "\xC3\xA9", "\xEF\xBB\xBF kept", "/'\x7F", "exactly8", "sixteen bytes!!!", "seventeen bytes!!",
        "\xF0\x9F\x98\x80 and \xE2\x82\xAC across words \xF4\x8F\xBF\xBF",
    };
    for (std::string_view c : cases) {
        ASSERT_TRUE(run(c)) << hex(c) << quarvo_error_string(doc_->error);
        EXPECT_EQ(node_.tag & 0xFF, uint32_t(QUARVO_STRING));
        EXPECT_EQ(node_.tag >> 8, c.size()) << hex(c);
        EXPECT_TRUE(zero_copy()) << hex(c);
    }
}

TEST_F(StringRoutine, EscapesDecodeIntoATerminatedArenaCopy) {
    struct Case {
        std::string_view content;
        std::string_view decoded;
    };
    const Case cases[] = {
        {"a\\nb", "a\nb"},
        {"\\\"\\\\\\/\\b\\f\\n\\r\\t", "\"\\/\b\f\n\r\t"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\u00E9", "\xC3\xA9"},
        {"\\u0041\\u007f", "A\x7F"},
        {"\\u0080\\u07FF", "\xC2\x80\xDF\xBF"},
        {"\\u0800\\uFFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},
        {"\\ud7ff\\ue000", "\xED\x9F\xBF\xEE\x80\x80"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
        {"\\ud800\\udc00", "\xF0\x90\x80\x80"},
        {"\\udbff\\udfff", "\xF4\x8F\xBF\xBF"},
        {"\\u0000", std::string_view("\0", 1)},
        {"a\\u0000b\\u0000", std::string_view("a\0b\0", 4)},
        {"\xC3\xA9\\t\xE2\x82\xAC", "\xC3\xA9\t\xE2\x82\xAC"},
        {"\\\\u0041", "\\u0041"},
        {"long plain run before the escape \\n", "long plain run before the escape \n"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(run(c.content)) << c.content << ": " << quarvo_error_string(doc_->error);
        EXPECT_EQ(node_.tag & 0xFF, uint32_t(QUARVO_STRING));
        EXPECT_EQ(hex(bytes()), hex(c.decoded)) << c.content;
        EXPECT_FALSE(zero_copy()) << c.content;
        EXPECT_EQ(node_.payload.str[c.decoded.size()], '\0') << c.content;
    }
}

TEST_F(StringRoutine, DecodedCopyTakesOneArenaBlockOfContentPlusOne) {
    // 16 content bytes: one block of 17 (room for the NUL), rounded to 24.
    uint64_t before = doc_->arena_used;
    ASSERT_TRUE(run("\\ud83d\\ude00abcd"));
    EXPECT_EQ(doc_->arena_used - before, 24u);
    EXPECT_EQ(node_.payload.str, doc_->arena_data + before);
    EXPECT_EQ(bytes(), "\xF0\x9F\x98\x80" "abcd");
    // Without a backslash nothing is taken.
    before = doc_->arena_used;
    ASSERT_TRUE(run("plain"));
    EXPECT_EQ(doc_->arena_used, before);
}

/*==============================================================================
 * Failures
 *============================================================================*/

TEST_F(StringRoutine, FailuresReportTheirCode) {
    struct Case {
        std::string_view content;
        int32_t code;
    };
    const Case cases[] = {
        // Escapes outside the table, short or malformed \u, surrogates.
        {"\\x41", QUARVO_ERR_INVALID_ESCAPE},
        {"\\U0041", QUARVO_ERR_INVALID_ESCAPE},
        {"\\a", QUARVO_ERR_INVALID_ESCAPE},
        {"\\v", QUARVO_ERR_INVALID_ESCAPE},
        {"\\0", QUARVO_ERR_INVALID_ESCAPE},
        {"\\'", QUARVO_ERR_INVALID_ESCAPE},
        {"\\\xC3\xA9", QUARVO_ERR_INVALID_ESCAPE},
        {"abc\\", QUARVO_ERR_INVALID_ESCAPE},
        {"\\", QUARVO_ERR_INVALID_ESCAPE},
        {"\\u", QUARVO_ERR_INVALID_ESCAPE},
        {"\\u12", QUARVO_ERR_INVALID_ESCAPE},
        {"\\u123", QUARVO_ERR_INVALID_ESCAPE},
        {"\\u12G4", QUARVO_ERR_INVALID_ESCAPE},
        {"\\u 123", QUARVO_ERR_INVALID_ESCAPE},
        {"\\ud83d", QUARVO_ERR_INVALID_ESCAPE},
        {"\\ud83dx", QUARVO_ERR_INVALID_ESCAPE},
        {"\\ud83d\\u0041", QUARVO_ERR_INVALID_ESCAPE},
        {"\\ud83d\\ud83d", QUARVO_ERR_INVALID_ESCAPE},
        {"\\ud83d\\ue000", QUARVO_ERR_INVALID_ESCAPE},
        {"\\ud83d\\n\\ude00", QUARVO_ERR_INVALID_ESCAPE},
        {"\\ud83d\\ude0", QUARVO_ERR_INVALID_ESCAPE},
        {"\\ud83d\\ude0g", QUARVO_ERR_INVALID_ESCAPE},
        {"\\ud83d\\Ude00", QUARVO_ERR_INVALID_ESCAPE},
        {"\\ude00", QUARVO_ERR_INVALID_ESCAPE},
        {"\\udfff\\ud83d", QUARVO_ERR_INVALID_ESCAPE},
        {"ok \\n then \\q", QUARVO_ERR_INVALID_ESCAPE},
        // Raw bytes that are not UTF-8.
        {"\xC0\xAF", QUARVO_ERR_INVALID_UTF8},
        {"\xE0\x80\x80", QUARVO_ERR_INVALID_UTF8},
        {"\xED\xA0\x80", QUARVO_ERR_INVALID_UTF8},
        {"\xF0\x80\x80\x80", QUARVO_ERR_INVALID_UTF8},
        {"\xF4\x90\x80\x80", QUARVO_ERR_INVALID_UTF8},
        {"\xF5\x80\x80\x80", QUARVO_ERR_INVALID_UTF8},
        {"\x80", QUARVO_ERR_INVALID_UTF8},
        {"abc\xC3", QUARVO_ERR_INVALID_UTF8},
        {"\xE2\x82", QUARVO_ERR_INVALID_UTF8},
        {"\xC3" "a", QUARVO_ERR_INVALID_UTF8},
        {"\xFF", QUARVO_ERR_INVALID_UTF8},
        // Raw control bytes, in the word part and in the tail.
        {"\x01", QUARVO_ERR_CONTROL_CHAR},
        {"tab\there", QUARVO_ERR_CONTROL_CHAR},
        {"eight by\x1F", QUARVO_ERR_CONTROL_CHAR},
        {std::string_view("a\0b", 3), QUARVO_ERR_CONTROL_CHAR},
        {"\\n then a raw \n", QUARVO_ERR_CONTROL_CHAR},
        // Which code wins: UTF-8 over any escape; the first faulty escape.
        {"\xFF\\x", QUARVO_ERR_INVALID_UTF8},
        {"\\x\xFF", QUARVO_ERR_INVALID_UTF8},
        {"\\q\\ud800", QUARVO_ERR_INVALID_ESCAPE},
        {"\x01\xFF", QUARVO_ERR_CONTROL_CHAR},
        {"\xFF\x01", QUARVO_ERR_CONTROL_CHAR},
        // A control byte before the first backslash wins over the escape.
        {"\x01\\x", QUARVO_ERR_CONTROL_CHAR},
        // After the first backslash, control bytes fall to the decoder and
        // text order decides: the bad escape comes first here...
        {"\\x \x01", QUARVO_ERR_INVALID_ESCAPE},
        {"\\xaaaaaa\x01", QUARVO_ERR_INVALID_ESCAPE},
        // ...except within the same 8-byte word as the backslash, where the
        // scan notes both at once.
        {"\\xaaaa\x01z", QUARVO_ERR_CONTROL_CHAR},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(run(c.content)) << hex(c.content);
        EXPECT_EQ(doc_->error, c.code) << hex(c.content) << "got " << quarvo_error_string(doc_->error);
    }
}

TEST_F(StringRoutine, SizeLimitComesBeforeAnyByteIsRead) {
    // The offsets claim 16777216 content bytes in a 2-byte buffer: under
    // AddressSanitizer any read past it fails the test.
    const char tiny[2] = {'"', '"'};
    EXPECT_FALSE(quarvo_parse_string(doc_.get(), &node_, tiny, 0, 0x1000001u));
    EXPECT_EQ(doc_->error, QUARVO_ERR_SIZE_LIMIT);
}

// The routine reads only up to the closing offset it is given, even when
// the bytes beyond it would complete an escape.
TEST_F(StringRoutine, EscapesStopAtTheClosingOffset) {
    struct Case {
        std::string_view buffer; // opening quote at 0
        uint32_t close;
    };
    const Case cases[] = {
        {"\"\\n\"", 2},            // the backslash is the last content byte
        {"\"\\u0041\"", 5},        // \u with two of its digits inside
        {"\"\\ud83d\\ude00\"", 7},  // a high surrogate whose pair lies beyond
        {"\"\\ud83d\\ude00\"", 12}, // the pair cut one digit short
    };
    for (const Case &c : cases) {
        doc_->error = 0;
        EXPECT_FALSE(quarvo_parse_string(doc_.get(), &node_, c.buffer.data(), 0, c.close)) << c.buffer;
        EXPECT_EQ(doc_->error, QUARVO_ERR_INVALID_ESCAPE) << c.buffer << " closing at " << c.close;
    }
}

TEST(StringSize, LargestStringIsAcceptedAndOneMoreIsRefused) {
    std::string text(size_t(QUARVO_MAX_SIZE) + 2, 'a');
    text.front() = text.back() = '"';
    DocPtr d = parse(text);
    ASSERT_TRUE(d && d->valid) << quarvo_error_string(d->error);
    EXPECT_EQ(quarvo_str_len(d->root), QUARVO_MAX_SIZE);
    EXPECT_EQ(quarvo_get_str(d->root), text.data() + 1);

    text.assign(size_t(QUARVO_MAX_SIZE) + 3, 'a');
    text.front() = text.back() = '"';
    d = parse(text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->error, QUARVO_ERR_SIZE_LIMIT);
    EXPECT_EQ(d->error_offset, 0u);
}

TEST_F(StringRoutine, ArenaExhaustionIsOutOfMemory) {
    AllocLog log;
    log.fail_at = 1;
    doc_->alloc = log.hooks();
    doc_->arena_used = doc_->arena_capacity; // the next block needs a chunk
    const uint64_t capacity = doc_->arena_capacity;

    EXPECT_TRUE(run("no copy needed")); // takes nothing from the arena
    EXPECT_TRUE(zero_copy());
    EXPECT_TRUE(log.events.empty());

    EXPECT_FALSE(run("a\\nb"));
    EXPECT_EQ(doc_->error, QUARVO_ERR_NOMEM);
    EXPECT_EQ(log.events.size(), 1u);
    EXPECT_EQ(doc_->arena_capacity, capacity);
    EXPECT_EQ(doc_->arena_used, capacity);
    doc_->alloc = {}; // the chunks came from the heap; free them there
}

TEST(StringArena, DecodedStringsFillAChunkToItsLastByte) {
    // Each decoded string takes a block of 64 bytes (63 content bytes and
    // the NUL), so the first chunk's last block ends at its last byte; the
    // text goes on after it. A decoder that writes past the decoded text
    // must not do so there (the address sanitizer sees such a write). With
    // blocks of 48 bytes the first chunk's last block leaves 16 bytes free:
    // less than a decoder's whole-vector moves may write past a block.
    for (const size_t block : {size_t{64}, size_t{48}}) {
        std::string content = "\\n", decoded = "\n";
        content.append(block - 3, 'x');
        decoded.append(block - 3, 'x');
        const size_t count = QUARVO_ARENA_CHUNK / block + 3;
        std::string text = "[";
        for (size_t k = 0; k < count; k++) text += (k ? ",\"" : "\"") + content + "\"";
        text += "]";
        DocPtr d = parse(text);
        ASSERT_TRUE(d && d->valid) << quarvo_error_string(d->error);
        for (size_t k = 0; k < count; k++) {
            const quarvo_value_t s = quarvo_arr_get(d->root, k);
            ASSERT_EQ(std::string(quarvo_get_str(s), quarvo_str_len(s)), decoded) << block << ", string " << k;
        }
    }
}

TEST(StringArena, FailedChunkInsideAParseReportsTheOpeningQuote) {
    // 70000 content bytes with one escape: the copy is more than a first
    // chunk holds, so its chunk is the one block of the parse larger than it.
    std::string text = "[\"\\n" + std::string(69998, 'x') + "\"]";
    AllocLog probe;
    quarvo_alloc_t hooks = probe.hooks();
    quarvo_doc_free(quarvo_parse_with(&hooks, text.data(), text.size()));
    size_t chunk_call = 0;
    for (size_t k = 0; k < probe.events.size(); k++) {
        if (probe.events[k].what == 'a' && probe.events[k].size > 70000) chunk_call = k + 1;
    }
    ASSERT_NE(chunk_call, 0u) << "the decoded copy took no chunk of its own";

    AllocLog log;
    log.fail_at = chunk_call;
    hooks = log.hooks();
    quarvo_doc_t *d = quarvo_parse_with(&hooks, text.data(), text.size());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->valid, 0);
    EXPECT_EQ(d->error, QUARVO_ERR_NOMEM);
    EXPECT_EQ(d->error_offset, 1u);
    quarvo_doc_free(d);
    EXPECT_EQ(log.live, 0u);
}

/*==============================================================================
 * Word scan and UTF-8 check, exhaustively
 *============================================================================*/

// One byte of every value at every position of contents that end inside,
// at and past word boundaries; the rest is 'a'. Catches a word test that
// misses a byte lane or reports a neighbour.
TEST_F(StringRoutine, EveryByteAtEveryPosition) {
    for (size_t len = 1; len <= 25; len++) {
        for (size_t pos = 0; pos < len; pos++) {
            for (int b = 0; b < 256; b++) {
                std::string c(len, 'a');
                c[pos] = char(b);
                int32_t want = 0;
                if (b < 0x20) want = QUARVO_ERR_CONTROL_CHAR;
                else if (b == '\\') want = QUARVO_ERR_INVALID_ESCAPE; // followed by 'a' or nothing
                else if (b >= 0x80) want = QUARVO_ERR_INVALID_UTF8;   // a lone byte among ASCII
                bool ok = run(c);
                ASSERT_EQ(ok, want == 0) << "len " << len << " pos " << pos << " byte " << b;
                if (ok) {
                    ASSERT_TRUE(zero_copy());
                    ASSERT_EQ(bytes(), c);
                } else {
                    ASSERT_EQ(doc_->error, want) << "len " << len << " pos " << pos << " byte " << b;
                }
            }
        }
    }
}

// An escape at every position, and a raw control byte before or after it:
// the escape is always found, and the control byte always reported,
// whichever word either lands in.
TEST_F(StringRoutine, EscapeAndControlByteAtEveryPosition) {
    for (size_t len = 2; len <= 25; len++) {
        for (size_t pos = 0; pos + 2 <= len; pos++) {
            std::string c(len, 'a');
            c[pos] = '\\';
            c[pos + 1] = 'n';
            std::string want = c.substr(0, pos) + "\n" + c.substr(pos + 2);
            ASSERT_TRUE(run(c)) << c;
            ASSERT_EQ(bytes(), want) << c;
            ASSERT_FALSE(zero_copy());
            for (size_t q = 0; q < len; q++) {
                if (q == pos || q == pos + 1) continue;
                std::string bad = c;
                bad[q] = '\x1F';
                ASSERT_FALSE(run(bad)) << hex(bad);
                ASSERT_EQ(doc_->error, QUARVO_ERR_CONTROL_CHAR) << hex(bad);
            }
        }
    }
}

// A control byte directly after or before a high-valued UTF-8 sequence, in
// every lane: a word test that let the high bytes carry into their
// neighbour would miss it.
TEST_F(StringRoutine, ControlByteNextToHighBytesAtEveryPosition) {
    const std::string_view high = "\xF4\x8F\xBF\xBF"; // U+10FFFF
    for (size_t len = 5; len <= 25; len++) {
        for (size_t pos = 0; pos + high.size() <= len; pos++) {
            std::string c(len, 'a');
            c.replace(pos, high.size(), high);
            ASSERT_TRUE(run(c)) << hex(c);
            for (char ctl : {'\x00', '\x1F'}) {
                for (size_t q : {pos - 1, pos + high.size()}) {
                    if (q >= len) continue; // also skips pos - 1 at pos 0
                    std::string bad = c;
                    bad[q] = ctl;
                    ASSERT_FALSE(run(bad)) << hex(bad);
                    ASSERT_EQ(doc_->error, QUARVO_ERR_CONTROL_CHAR) << hex(bad);
                }
            }
        }
    }
}

// Every one- and two-byte sequence, and every pair of leading bytes with a
// choice of third and fourth bytes around the continuation ranges' edges,
// judged by the reference validator. Each sequence also stands after 4, 7
// and 8 ASCII bytes, so that the check meets it after a run of ASCII taken
// eight bytes at a time: starting inside a word and crossing into the next
// one, and in the bytes after the last whole word.
TEST_F(StringRoutine, Utf8CheckMatchesTheReference) {
    const unsigned char tails3[] = {'a', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    const unsigned char tails4[] = {'a', 0x80, 0xBF, 0xC0};
    auto check = [&](const std::string &seq) {
        for (const std::string &c : {seq, "0123" + seq, "0123456" + seq, "01234567" + seq}) {
            bool want = reference_utf8(c);
            bool ok = run(c);
            if (ok != want || (!ok && doc_->error != QUARVO_ERR_INVALID_UTF8)) {
                ADD_FAILURE() << hex(c) << "reference " << want << ", got " << quarvo_error_string(doc_->error);
                return false;
            }
        }
        return true;
    };
    // Content without control bytes, quotes or backslashes, so only the
    // UTF-8 check decides.
    auto usable = [](unsigned b) { return b >= 0x20 && b != '\\' && b != '"'; };
    for (unsigned b0 = 0; b0 < 256; b0++) {
        if (!usable(b0)) continue;
        if (!check(std::string(1, char(b0)))) return;
        for (unsigned b1 = 0; b1 < 256; b1++) {
            if (!usable(b1)) continue;
            if (!check({char(b0), char(b1)})) return;
            if (b0 < 0xE0) continue; // only three- and four-byte leads go on
            for (unsigned char b2 : tails3) {
                if (!check({char(b0), char(b1), char(b2)})) return;
                for (unsigned char b3 : tails4) {
                    if (!check({char(b0), char(b1), char(b2), char(b3)})) return;
                }
            }
        }
    }
}

TEST(ReadHex4, DigitsOfEitherCase) {
    struct Case {
        const char *text;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {
        {"0000", true, 0},        {"ffff", true, 0xFFFF}, {"FFFF", true, 0xFFFF},
        {"12aB", true, 0x12AB},   {"9a0F", true, 0x9A0F}, {"12G4", false, 0},
        {"/000", false, 0},       {":000", false, 0},     {"@000", false, 0},
        {"G000", false, 0},       {"`000", false, 0},     {"g000", false, 0},
        {"000 ", false, 0},       {"00\xC1" "0", false, 0}, {"-001", false, 0},
        {"!000", false, 0},       {"&fff", false, 0},     {"\x01" "000", false, 0},
    };
    for (const Case &c : cases) {
        uint32_t out = 0xDEADBEEF;
        EXPECT_EQ(quarvo_read_hex4(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 0xDEADBEEF) << c.text;
    }
}

/*==============================================================================
 * Whole parses
 *============================================================================*/

TEST(StringParse, KeysAndValuesAlike) {
    const std::string text = "{\"k\\u00e9y\":\"v\\tal\",\"plain\":\"\\ud83d\\ude00\"}";
    DocPtr d = parse(text);
    ASSERT_TRUE(d && d->valid) << quarvo_error_string(d->error);
    quarvo_value_t v = quarvo_obj_get(d->root, "k\xC3\xA9y", 4);
    EXPECT_EQ(std::string(quarvo_get_str(v), quarvo_str_len(v)), "v\tal");
    v = quarvo_obj_get(d->root, "plain", 5);
    EXPECT_EQ(std::string(quarvo_get_str(v), quarvo_str_len(v)), "\xF0\x9F\x98\x80");
    // The unescaped key points into the input.
    EXPECT_EQ(d->nodes[3].payload.str, text.data() + text.find("plain"));
}

TEST(StringParse, FailureOffsetIsTheOpeningQuote) {
    struct Case {
        std::string_view text;
        int32_t code;
        uint64_t offset;
    };
    const Case cases[] = {
        {"\"\\x\"", QUARVO_ERR_INVALID_ESCAPE, 0},
        {"{\"\\q\":null}", QUARVO_ERR_INVALID_ESCAPE, 1},
        {"{\"a\":\"\\q\"}", QUARVO_ERR_INVALID_ESCAPE, 5},
        {"[\"ok\", \"\\ud800\"]", QUARVO_ERR_INVALID_ESCAPE, 7},
        {"{\"\xC0\xAF\":null}", QUARVO_ERR_INVALID_UTF8, 1},
        {"[null,\"\xED\xA0\x80\"]", QUARVO_ERR_INVALID_UTF8, 6},
        // A raw control byte stops the scan before the routine sees it.
        {"[\"\x01\"]", QUARVO_ERR_UNEXPECTED_TOKEN, 5},
    };
    for (const Case &c : cases) {
        DocPtr d = parse(c.text);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->valid, 0) << c.text;
        EXPECT_EQ(d->error, c.code) << c.text << ": " << quarvo_error_string(d->error);
        EXPECT_EQ(d->error_offset, c.offset) << c.text;
    }
}

// The public suite's string files: y_ accepted; n_ and i_ (invalid UTF-8,
// unpaired surrogates, UTF-16 text) rejected.
TEST(StringParse, ConformanceStringFiles) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(data_dir()) / "conformance" / "jsontestsuite" / "test_parsing";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no conformance files at " << dir << " (set QUARVO_DATA_DIR)";
    size_t seen = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 9 || name.compare(1, 8, "_string_") != 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        DocPtr d = parse(text);
        ASSERT_TRUE(d) << name;
        EXPECT_EQ(d->valid, name[0] == 'y' ? 1 : 0) << name << ": " << quarvo_error_string(d->error);
        seen++;
    }
    if (seen == 0) GTEST_SKIP() << "no *_string_* files in " << dir;
}

// Every string node of the string-heavy benchmark file is well-formed UTF-8;
// one that points into the input sits between its quotes and holds no
// backslash or control byte, one that does not ends in a NUL.
TEST(StringParse, CorpusStringsAreCleanAndZeroCopyWhenUnescaped) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(data_dir()) / "corpus" / "twitter.json";
    if (!fs::exists(file)) GTEST_SKIP() << "no corpus file at " << file << " (set QUARVO_DATA_DIR)";
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DocPtr d = parse(text);
    ASSERT_TRUE(d && d->valid) << quarvo_error_string(d->error) << " at " << d->error_offset;
    size_t copied = 0, in_place = 0;
    const char *begin = text.data(), *end = text.data() + text.size();
    for (uint64_t k = 0; k < d->node_count; k++) {
        const quarvo_node_t &n = d->nodes[k];
        if ((n.tag & 0xFF) != QUARVO_STRING) continue;
        std::string_view s(n.payload.str, n.tag >> 8);
        ASSERT_TRUE(reference_utf8(s)) << "node " << k;
        if (n.payload.str >= begin && n.payload.str < end) {
            ASSERT_EQ(n.payload.str[-1], '"') << "node " << k;
            ASSERT_EQ(n.payload.str[s.size()], '"') << "node " << k;
            ASSERT_EQ(s.find('\\'), std::string_view::npos) << "node " << k;
            for (unsigned char b : s) ASSERT_GE(b, 0x20) << "node " << k;
            in_place++;
        } else {
            ASSERT_EQ(n.payload.str[s.size()], '\0') << "node " << k;
            copied++;
        }
    }
    // The file has both kinds; if either count is 0 the test proved nothing.
    EXPECT_GT(in_place, 0u);
    EXPECT_GT(copied, 0u);
}
