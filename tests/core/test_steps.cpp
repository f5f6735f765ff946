// A parse whose builder follows the scan a step at a time must come out
// exactly as the whole scan followed by the build: the same nodes, the same
// verdict, the same error code and offset -- whichever step the builder, the
// scan or the UTF-8 check stops in. Tiny steps put a step boundary inside
// every kind of token and between every pair of them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "kernels.h"
#include "test_support.h"

namespace {

struct Outcome {
    bool made = false; // a document came back at all
    int valid = 0;
    int32_t error = 0;
    uint64_t offset = 0;
    std::vector<std::string> nodes;
    bool operator==(const Outcome &o) const {
        return made == o.made && valid == o.valid && error == o.error && offset == o.offset && nodes == o.nodes;
    }
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    return os << "made " << o.made << " valid " << o.valid << " error " << o.error << " at " << o.offset << ", "
              << o.nodes.size() << " nodes";
}

Outcome outcome_of(const quarvo_doc_t *doc) {
    Outcome o;
    if (!doc) return o;
    o.made = true;
    o.valid = doc->valid;
    o.error = doc->error;
    o.offset = doc->error_offset;
    if (doc->valid) o.nodes = node_lines(doc);
    return o;
}

// Parse text in steps of step bytes (0: the whole scan first). The text is
// copied to a block of exactly its size, so that under the address
// sanitizer a read past its end fails the test.
Outcome parse_in_steps(std::string_view text, uint64_t step, const quarvo_alloc_t *hooks = nullptr) {
    std::unique_ptr<char[]> exact(new char[text.size() + (text.empty() ? 1 : 0)]);
    std::memcpy(exact.get(), text.data(), text.size());
    quarvo_doc_t *doc = quarvo_parse_in_steps(hooks, exact.get(), text.size(), step);
    Outcome o = outcome_of(doc);
    quarvo_doc_free(doc);
    return o;
}

// The outcome in steps of each size equals the whole parse's; returns the
// whole parse's outcome.
Outcome expect_same(std::string_view text, std::initializer_list<uint64_t> steps = {64, 128, 192, 4096}) {
    const Outcome want = parse_in_steps(text, 0);
    for (uint64_t step : steps) {
        const Outcome got = parse_in_steps(text, step);
        EXPECT_EQ(got, want) << "steps of " << step << ", " << text.size() << " bytes: " << shown(text);
        if (!(got == want)) break;
    }
    return want;
}

bool can_step() { return quarvo_scan_stepper() != nullptr; }

#define REQUIRE_STEPS()                                                                   \
    if (!can_step()) GTEST_SKIP() << "this CPU has no scan that checks UTF-8: nothing is parsed in steps"

// A random document of roughly the given size: nested containers of
// strings (plain, escaped, non-ASCII, long), numbers of every kind and
// keywords, so that step boundaries fall inside each of them.
std::string random_document(std::mt19937_64 &rng, size_t size) {
    const char *strings[] = {"\"plain\"", "\"esc\\\"aped\\n\"", "\"\\u00e9t\\u00e9 \\ud83d\\ude00\"",
                             "\"\xc3\xa9t\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80\"", "\"\""};
    const char *scalars[] = {"0", "-1", "12345", "1234567890123", "3.25", "-0.5e-7", "1E+300", "true", "false", "null"};
    std::string s = "[";
    std::vector<char> closers = {']'};
    std::vector<bool> first = {true};
    while (!closers.empty()) {
        if (s.size() >= size || (closers.size() > 1 && rng() % 12 == 0)) {
            s += closers.back();
            closers.pop_back();
            first.pop_back();
            continue;
        }
        if (!first.back()) s += rng() % 4 ? "," : " ,\n ";
        first.back() = false;
        if (closers.back() == '}') {
            s += strings[rng() % 5];
            s += rng() % 3 ? ":" : " : ";
        }
        const unsigned pick = rng() % 16;
        if (pick < 2 && closers.size() < 40) {
            s += pick == 0 ? '{' : '[';
            closers.push_back(pick == 0 ? '}' : ']');
            first.push_back(true);
        } else if (pick < 8) {
            s += strings[rng() % 5];
        } else if (pick < 9) {
            s += '"' + std::string(rng() % 300, 'x') + '"'; // spans steps
        } else {
            s += scalars[rng() % 10];
        }
    }
    return s;
}

} // namespace

TEST(ParseInSteps, Corpora) {
    REQUIRE_STEPS();
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus files under " << data_dir() << " (set QUARVO_DATA_DIR)";
    for (const auto &[name, text] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(expect_same(text, {64, 192, 4096, QUARVO_STEP}).valid, 1);
        // Cut short, and cut into: unclosed containers, strings and tokens
        // ending at every depth and in every step position.
        for (size_t cut = 1; cut < text.size() && cut < 30000; cut += 331)
            expect_same(std::string_view(text).substr(0, cut), {64});
    }
}

TEST(ParseInSteps, ConformanceFiles) {
    REQUIRE_STEPS();
    const auto files = conformance_files();
    if (files.empty()) GTEST_SKIP() << "no conformance files under " << data_dir() << " (set QUARVO_DATA_DIR)";
    for (const auto &path : files) {
        SCOPED_TRACE(path.string());
        expect_same(read_file(path), {64, 128});
    }
}

// Random documents, whole and with one byte changed: every error the
// builder gives, met in whatever step it falls.
TEST(ParseInSteps, RandomDocumentsAndOneByteChanges) {
    REQUIRE_STEPS();
    std::mt19937_64 rng(7);
    const char changes[] = {',', ':', '[', ']', '{', '}', '"', '\\', 'x', '1', ' ', '\x01', '\xff', '\xc3'};
    int valid = 0;
    for (int round = 0; round < 60; round++) {
        const std::string doc = random_document(rng, 200 + rng() % 3000);
        valid += expect_same(doc).valid;
        for (int k = 0; k < 25; k++) {
            std::string m = doc;
            m[rng() % m.size()] = changes[rng() % sizeof changes];
            expect_same(m, {64, 192});
        }
    }
    EXPECT_EQ(valid, 60) << "the generator makes valid documents";
}

// Where the stepped parse must take care: what each step hands the builder,
// what the scan finds after the builder has stopped, and malformed UTF-8
// found after the builder has trusted the steps before. Each outcome is
// checked against its known code and offset, and against the whole parse.
// g++ 12 warns that the memcpy inside `"..." + std::string(n, c)` may
// overlap itself (-Wrestrict), a known false positive of its string
// concatenation; the cases below are built that way.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST(ParseInSteps, OutcomesDecidedInLaterSteps) {
    REQUIRE_STEPS();
    const std::string pad(300, ' ');
    const std::string long_string = "\"" + std::string(1000, 'y') + "\"";
    struct Case {
        std::string text;
        int valid;
        int32_t code;
        uint64_t offset;
    };
    const Case cases[] = {
        // A string and a number across several step boundaries.
        {"[" + long_string + "," + std::string(200, '7') + "]", 1, QUARVO_OK, 0},
        {pad + "123456" + pad, 1, QUARVO_OK, 0},
        // A document whose last step holds nothing but whitespace, or no
        // structural character at all.
        {"[1]" + pad, 1, QUARVO_OK, 0},
        {pad + long_string, 1, QUARVO_OK, 0},
        {pad, 0, QUARVO_ERR_EMPTY, 300},
        // The builder stops in the first step; the scan, finished after it,
        // ends early and decides.
        {"[1,]" + pad + "\"open", 0, QUARVO_ERR_UNEXPECTED_TOKEN, 309},
        {"[1,]" + pad + "\"a\x01\"", 0, QUARVO_ERR_UNEXPECTED_TOKEN, 308},
        {"[1,]\"" + pad, 0, QUARVO_ERR_UNEXPECTED_TOKEN, 305},
        // ... or ends well, and the builder's refusal stands, malformed
        // UTF-8 further on or not.
        {"[1,]" + pad + "\"\xff\"", 0, QUARVO_ERR_TRAILING_COMMA, 3},
        {"[1,]" + pad, 0, QUARVO_ERR_TRAILING_COMMA, 3},
        // Malformed UTF-8 in a later step: the whole parse's verdict.
        {"[" + long_string + ",\"\xc3\x28\"]", 0, QUARVO_ERR_INVALID_UTF8, 1004},
        {"[" + pad + "\"\xe6\x9d\"" + pad + "]", 0, QUARVO_ERR_INVALID_UTF8, 301},
        {"[\"\xc3\x28\"," + pad + "]" + pad, 0, QUARVO_ERR_INVALID_UTF8, 1},
        {"[1" + pad + "\xf0\x9f\x98", 0, QUARVO_ERR_MISSING_COMMA, 302},
        // Unclosed at the end, and the end inside a string.
        {"[[" + long_string, 0, QUARVO_ERR_UNCLOSED, 1004},
        {"[" + long_string.substr(0, 500), 0, QUARVO_ERR_UNEXPECTED_TOKEN, 501},
        // Many tokens with no structural character between them: the step
        // holds them all until one comes.
        {"[1" + std::string(3000, ' ') + "2]", 0, QUARVO_ERR_MISSING_COMMA, 3002},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(shown(c.text));
        const Outcome want = expect_same(c.text);
        EXPECT_EQ(want.valid, c.valid);
        EXPECT_EQ(want.error, c.code) << quarvo_error_string(want.error);
        EXPECT_EQ(want.offset, c.offset);
    }
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

// Dense tokens without a structural character: the window of a step has
// room for one step's entries, and grows when more are kept over.
TEST(ParseInSteps, WindowGrowsForTokensWithoutStructure) {
    REQUIRE_STEPS();
    std::string text = "[1 ";
    for (int k = 0; k < 4000; k++) text += "2 ";
    text += "]";
    const Outcome want = expect_same(text, {64, 128});
    EXPECT_EQ(want.error, QUARVO_ERR_MISSING_COMMA);
    EXPECT_EQ(want.offset, 3u);
}

// Each allocation of a stepped parse failed in turn -- the window, the
// node array and its growth, the arena, and those of the whole parse that
// malformed UTF-8 in a later step sends it back to -- is reported and gives
// back every block it took.
TEST(ParseInSteps, EachAllocationFailureIsReportedAndReleased) {
    REQUIRE_STEPS();
    // Escaped strings for the arena, then more numbers than the node
    // array's first guess has room for.
    std::string valid_text = "[";
    for (int k = 0; k < 200; k++) valid_text += "\"s\\n" + std::to_string(k) + "\",";
    for (int k = 0; k < 3000; k++) valid_text += "0,";
    valid_text += "0]";
    const std::string bad_utf8 = valid_text.substr(0, valid_text.size() - 2) + "\"\xff\"]";
    for (const std::string &text : {valid_text, bad_utf8}) {
        AllocLog probe;
        quarvo_alloc_t ph = probe.hooks();
        const Outcome ok = parse_in_steps(text, 64, &ph);
        ASSERT_TRUE(ok.made);
        EXPECT_EQ(ok, parse_in_steps(text, 0));
        EXPECT_EQ(probe.live, 0u);
        bool grew = false;
        for (const auto &e : probe.events) grew |= e.what == 'r';
        EXPECT_TRUE(grew) << "the node array grows while the steps come in";
        for (size_t k = 1; k <= probe.calls; k++) {
            AllocLog log;
            log.fail_at = k;
            quarvo_alloc_t h = log.hooks();
            const Outcome got = parse_in_steps(text, 64, &h);
            if (got.made) {
                EXPECT_EQ(got.valid, 0) << k;
                EXPECT_EQ(got.error, QUARVO_ERR_NOMEM) << k;
            }
            EXPECT_EQ(log.live, 0u) << "leak when allocation " << k << " fails";
        }
    }
}
