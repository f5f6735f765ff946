// Every vector scan against the byte loop, in both forms (taking a control
// byte in a string as content, or strict: stopping at it), the first with
// the marks of strings where the scan makes them: the same entries, the
// same outcome, the same growth of the index, on real documents and on
// inputs built to sit on the vector scans' block boundaries.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "kernels.h"
#include "test_support.h"

namespace {

// Growth of the index: each new size, and the growth that is to fail. New
// memory is filled with a pattern, so an entry a scan forgot to write
// cannot pass for one another scan left behind in the same memory.
struct Growth {
    std::vector<size_t> sizes;
    size_t fail_at = 0; // the fail_at-th growth fails (from 1; 0 never)

    static void *grow(void *ptr, size_t size, void *user) {
        auto *g = static_cast<Growth *>(user);
        g->sizes.push_back(size);
        if (g->sizes.size() == g->fail_at) return nullptr;
        void *q = std::malloc(size);
        if (!q) return nullptr;
        std::memset(q, 0xA5, size);
        if (ptr) {
            std::memcpy(q, ptr, std::min(size, malloc_usable_size(ptr)));
            std::free(ptr);
        }
        return q;
    }
    static void release(void *ptr, void *) { std::free(ptr); }
};

struct Outcome {
    quarvo_scan_status_t status;
    std::vector<uint32_t> entries;
    std::vector<size_t> growth;
    bool utf8; // what the scan said of the whole input's UTF-8
    bool operator==(const Outcome &o) const {
        return status == o.status && entries == o.entries && growth == o.growth;
    }
};

// An index of the given capacity, filled with a pattern, whose growth goes
// through hooks that fail the fail_at-th growth (0: none fails); scan(index)
// fills it, and the outcome is read back.
template <class Scan>
Outcome run_with(uint64_t capacity, size_t fail_at, Scan scan) {
    Growth g;
    g.fail_at = fail_at;
    const quarvo_alloc_t hooks = {nullptr, Growth::grow, Growth::release, &g};
    quarvo_index_t index = {};
    index.capacity = capacity;
    index.offsets = static_cast<uint32_t *>(std::malloc(capacity * sizeof(uint32_t)));
    std::memset(index.offsets, 0xA5, capacity * sizeof(uint32_t));
    index.alloc = &hooks;
    Outcome o;
    o.status = scan(&index);
    o.entries.assign(index.offsets, index.offsets + index.count);
    o.growth = g.sizes;
    o.utf8 = index.utf8;
    std::free(index.offsets);
    return o;
}

// Scan text in one call.
Outcome run(quarvo_scan_fn fn, std::string_view text, uint64_t capacity, size_t fail_at = 0) {
    return run_with(capacity, fail_at, [&](quarvo_index_t *index) { return fn(index, text.data(), text.size()); });
}

// Scan text in steps of step bytes by a kernel's step function, every step's
// entries left in the index for the next to add to.
Outcome run_steps(quarvo_scan_step_fn fn, std::string_view text, uint64_t capacity, uint64_t step) {
    return run_with(capacity, 0, [&](quarvo_index_t *index) {
        quarvo_scan_state_t state = {};
        quarvo_scan_status_t status;
        do {
            status = fn(&state, index, text.data(), text.size(), state.pos + step);
        } while (status == QUARVO_SCAN_COMPLETE && state.pos < text.size());
        return status;
    });
}

// The UTF-8 verdict a kernel owes on a complete scan of text: the
// portable UTF-8 check's for a kernel that checks, false for one that
// does not.
bool utf8_verdict(const quarvo_scan_kernel_t &kernel, std::string_view text) {
    return kernel.checks_utf8 &&
           quarvo_string_kernels[0].utf8(reinterpret_cast<const unsigned char *>(text.data()),
                                         static_cast<uint32_t>(text.size()));
}

// Compare every kernel this CPU runs with the byte loop on text, in both
// forms, with the parser's own initial capacity and with a tiny one that
// grows often; on a complete scan, each kernel's UTF-8 verdict as well.
void expect_same(std::string_view text) {
    const uint64_t parser_capacity = std::max<uint64_t>(text.size() / 8, 256);
    for (uint64_t capacity : {parser_capacity, uint64_t{1}}) {
        const Outcome want_plain = run(quarvo_scan_bytes_leaving_controls, text, capacity);
        const Outcome want_marked = run(quarvo_scan_bytes_marking, text, capacity);
        const Outcome want_strict = run(quarvo_scan_bytes, text, capacity);
        EXPECT_FALSE(want_plain.utf8 || want_marked.utf8 || want_strict.utf8) << "the byte loop does not check UTF-8";
        const auto expect_matches = [&](const std::string &name, const Outcome &want, Outcome got, bool utf8) {
            EXPECT_EQ(got.status, want.status) << name << ", " << text.size() << " bytes: " << shown(text);
            EXPECT_EQ(got.entries, want.entries) << name << ", " << text.size() << " bytes: " << shown(text);
            EXPECT_EQ(got.growth, want.growth) << name << ", " << text.size() << " bytes: " << shown(text);
            if (want.status == QUARVO_SCAN_COMPLETE) {
                EXPECT_EQ(got.utf8, utf8) << name << " UTF-8, " << text.size() << " bytes: " << shown(text);
            }
        };
        for (size_t k = 0; k < quarvo_scan_kernel_count; k++) {
            const quarvo_scan_kernel_t &kernel = quarvo_scan_kernels[k];
            if (!quarvo_family_available(kernel.family)) continue;
            const std::string name = kernel.name;
            const bool utf8 = utf8_verdict(kernel, text);
            const Outcome &want_lax = kernel.marks ? want_marked : want_plain;
            expect_matches(name, want_lax, run(kernel.scan, text, capacity), utf8);
            expect_matches(name + " strict", want_strict, run(kernel.strict, text, capacity), utf8);
            if (kernel.step) {
                for (uint64_t step : {64u, 192u}) {
                    const std::string steps = " in steps of " + std::to_string(step);
                    expect_matches(name + steps, want_lax, run_steps(kernel.step, text, capacity, step), utf8);
                    expect_matches(name + " strict" + steps, want_strict,
                                   run_steps(kernel.strict_step, text, capacity, step), utf8);
                }
            }
        }
        // The scan in use is the kernel of the family in use.
        size_t in_use = quarvo_scan_kernel_count;
        for (size_t k = 0; k < quarvo_scan_kernel_count; k++)
            if (quarvo_scan_kernels[k].scan == quarvo_family_kernels(quarvo_family())->scan) in_use = k;
        ASSERT_LT(in_use, quarvo_scan_kernel_count) << "the family's scan is in the kernel table";
        expect_matches("quarvo_scan", quarvo_scan_kernels[in_use].marks ? want_marked : want_plain,
                       run(quarvo_scan, text, capacity), utf8_verdict(quarvo_scan_kernels[in_use], text));
    }
}

} // namespace

TEST(ScanKernels, ByteLoopFirstAndAlwaysAvailable) {
    ASSERT_GE(quarvo_scan_kernel_count, 1u);
    EXPECT_EQ(quarvo_scan_kernels[0].scan, &quarvo_scan_bytes_leaving_controls);
    EXPECT_EQ(quarvo_scan_kernels[0].strict, &quarvo_scan_bytes);
    EXPECT_TRUE(quarvo_family_available(quarvo_scan_kernels[0].family));
}

TEST(ScanEquivalence, Corpora) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus files under " << data_dir() << " (set QUARVO_DATA_DIR)";
    for (const auto &[name, text] : files) {
        SCOPED_TRACE(name);
        expect_same(text);
        // Every cut of the document's first 4 KiB: ends inside strings,
        // after backslashes, in the middle of tokens.
        for (size_t n = 0; n <= 4096 && n <= text.size(); n += 7)
            expect_same(std::string_view(text).substr(0, n));
    }
}

TEST(ScanEquivalence, ConformanceFiles) {
    const std::filesystem::path dir = std::filesystem::path(data_dir()) / "conformance";
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "no conformance files in " << dir << " (set QUARVO_DATA_DIR)";
    const auto files = conformance_files();
    EXPECT_FALSE(files.empty()) << "no .json files under " << dir;
    for (const auto &path : files) {
        SCOPED_TRACE(path.string());
        expect_same(read_file(path));
    }
}

// Hand-made inputs around the 32- and 64-byte block boundaries, at every
// position of the marker within two blocks: each kernel's entries, outcome
// and UTF-8 verdict.
TEST(ScanEquivalence, BlockBoundaries) {
    struct Marker {
        const char *what;
        std::string text;
    };
    const Marker markers[] = {
        {"escaped quote", "\\\""},
        {"escaped backslash then quote", "\\\\\""},
        {"three backslashes then quote", "\\\\\\\""},
        {"four backslashes then quote", "\\\\\\\\\""},
        {"a long run of backslashes", std::string(67, '\\') + "\""},
        {"control byte after a backslash", std::string("\\\x01", 2)},
        {"control byte", std::string("\x1F")},
        {"NUL", std::string("\0", 1)},
        {"backslash then end", "\\"},
        {"quote", "\""},
        {"token run", "abc"},
        {"structure", "{}[],:"},
        {"whitespace", " \t\r\n"},
        {"high bytes", "\xC3\xA9\xFF"},
        // Well-formed and broken UTF-8, for the vector scans' verdict on it.
        {"two-byte character", "\xC3\xA9"},
        {"three-byte character", "\xE3\x81\x82"},
        {"four-byte character", "\xF0\x9F\x98\x80"},
        {"three-byte character cut short", "\xE3\x81"},
        {"four-byte character cut short", "\xF0\x9F\x98"},
        {"lone continuation byte", "\x80"},
        {"overlong two-byte form", "\xC0\xAF"},
        {"overlong three-byte form", "\xE0\x80\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
    };
    for (const Marker &m : markers) {
        SCOPED_TRACE(m.what);
        for (size_t at = 0; at < 130; at++) {
            // Inside a string that starts at 0, outside any string after a
            // token, and inside a string that opened in an earlier block.
            const std::string fill(at, 'x');
            expect_same("\"" + fill + m.text + "\" 1");
            expect_same("[" + fill + m.text + " ,2]");
            expect_same(std::string(70, ' ') + "\"" + fill + m.text + "\" true");
            expect_same("\"" + fill + m.text);
            // The marker ending the input, after a token.
            expect_same(fill + m.text);
            // A block of ASCII only after the marker, then more non-ASCII
            // text: a sequence cut at a block's end stays an error.
            expect_same("\"" + fill + m.text + "\"" + std::string(130, ' ') + "\"\xC3\xA9\"");
        }
    }
}

// Quotes at every position of a block; a run of backslashes of every length
// ending at every position.
TEST(ScanEquivalence, QuotesAndBackslashRunsEverywhere) {
    for (size_t at = 0; at < 140; at++) {
        std::string s(140, 'a');
        s[at] = '"';
        expect_same(s);
        for (size_t run = 1; run <= 6 && run <= at; run++) {
            std::string t = "\"" + std::string(140, 'a');
            for (size_t k = 0; k < run; k++) t[at + 1 - run + k] = '\\';
            t[at + 1] = '"';
            expect_same(t);
            expect_same(t + "\"");
        }
    }
}

// Every length 0..200 over random bytes drawn from the classes that matter,
// plus unrestricted random bytes and document-like text.
TEST(ScanEquivalence, RandomInputsOfEveryLength) {
    std::mt19937_64 rng(20240601);
    const std::string classes[] = {
        std::string("\"\\ {}[],:a1\x01\t\n\r\x80", 17),   // every class
        "\"\\a",                                          // quotes and escapes only
        std::string("\"\\\\\\\\\x02 x", 9),              // long backslash runs
        "{\"a\":[1, \"b\\\"c\", true], \"d\": -2.5e3}\n", // JSON-ish
    };
    for (size_t len = 0; len <= 200; len++) {
        for (int round = 0; round < 60; round++) {
            std::string s(len, ' ');
            const int pick = round % 5;
            for (char &c : s) {
                if (pick < 4) {
                    const std::string &from = classes[pick];
                    c = from[rng() % from.size()];
                } else {
                    c = static_cast<char>(rng() & 0xFF);
                }
            }
            expect_same(s);
        }
    }
}

// A failed growth ends both scans the same way: the byte loop fills the
// index to capacity, then stops with NOMEM.
TEST(ScanEquivalence, FailedGrowth) {
    std::string doc = "[";
    for (int k = 0; k < 300; k++) doc += "1,\"s\\\"t\",{\"k\":null},";
    doc += "0]";
    for (size_t fail_at = 1; fail_at <= 5; fail_at++) {
        for (uint64_t capacity : {1u, 3u, 64u, 100u}) {
            const Outcome want = run(quarvo_scan_bytes, doc, capacity, fail_at);
            const Outcome want_marked = run(quarvo_scan_bytes_marking, doc, capacity, fail_at);
            ASSERT_EQ(want.status, QUARVO_SCAN_NOMEM) << fail_at << " " << capacity;
            ASSERT_EQ(want_marked.status, QUARVO_SCAN_NOMEM) << fail_at << " " << capacity;
            for (size_t k = 0; k < quarvo_scan_kernel_count; k++) {
                if (!quarvo_family_available(quarvo_scan_kernels[k].family)) continue;
                EXPECT_EQ(run(quarvo_scan_kernels[k].scan, doc, capacity, fail_at),
                          quarvo_scan_kernels[k].marks ? want_marked : want)
                    << quarvo_scan_kernels[k].name << " fail_at " << fail_at << " capacity " << capacity;
                EXPECT_EQ(run(quarvo_scan_kernels[k].strict, doc, capacity, fail_at), want)
                    << quarvo_scan_kernels[k].name << " strict, fail_at " << fail_at << " capacity " << capacity;
            }
        }
    }
}

// Blocks holding many entries -- every count from 0 to 64 in one block --
// where the vector scans write their entries in several steps.
TEST(ScanEquivalence, DenseBlocks) {
    for (size_t dense = 0; dense <= 64; dense++) {
        // dense structural bytes, then filler within the same 64-byte block
        std::string block = std::string(dense, '[') + std::string(64 - dense, ' ');
        expect_same(block + block + "1");
        std::string tokens;
        for (size_t k = 0; k < 64; k++) tokens += k < dense ? (k % 2 ? ',' : '0') : ' ';
        expect_same("[" + tokens + tokens + "]");
        std::string quotes = std::string(dense - dense % 2, '"') + std::string(64 - dense + dense % 2, 'a');
        expect_same(quotes + quotes);
    }
}
