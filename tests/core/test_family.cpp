// The one dispatch: the family in use, each family's kernels, and every
// family this CPU runs giving the portable family's documents, codes and
// offsets, whole and in steps. (The whole suite also runs once per family,
// through QUARVO_FAMILY; this holds the families against each other within
// one run.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kernels.h"
#include "test_support.h"

namespace {

const quarvo_family_t kFamilies[] = {QUARVO_FAMILY_PORTABLE, QUARVO_FAMILY_SSE2, QUARVO_FAMILY_AVX2,
                                     QUARVO_FAMILY_AVX512, QUARVO_FAMILY_NEON};

struct Outcome {
    int32_t error;
    uint64_t offset;
    std::vector<std::string> nodes;
    bool operator==(const Outcome &) const = default;
};

Outcome outcome(quarvo_doc_t *doc) {
    Outcome o{doc->error, doc->error_offset, node_lines(doc)};
    quarvo_doc_free(doc);
    return o;
}

} // namespace

TEST(Family, NamesAndKernels) {
    for (quarvo_family_t f : kFamilies) {
        const quarvo_family_kernels_t *k = quarvo_family_kernels(f);
        if (!k) {
            EXPECT_FALSE(quarvo_family_available(f)) << "family " << f << " has no kernels in this build";
            continue;
        }
        EXPECT_EQ(quarvo_family_by_name(k->name), int(f)) << k->name;
        EXPECT_TRUE(k->scan && k->build && k->string && k->strict) << k->name;
        // The family's scans are one kernel's, in both forms; a family that
        // parses in steps checks UTF-8 in its scan, which its builder takes
        // on trust, and marks strings (a fed builder's index is marked).
        const quarvo_scan_kernel_t *scan = nullptr;
        for (size_t i = 0; i < quarvo_scan_kernel_count; i++)
            if (quarvo_scan_kernels[i].scan == k->scan) scan = &quarvo_scan_kernels[i];
        ASSERT_TRUE(scan) << k->name << "'s scan is in the kernel table";
        EXPECT_EQ(k->strict, scan->strict) << k->name;
        EXPECT_EQ(k->step, scan->step) << k->name;
        EXPECT_EQ(k->strict_step, scan->strict_step) << k->name;
        if (k->step) {
            EXPECT_TRUE(scan->checks_utf8) << k->name;
            EXPECT_TRUE(scan->marks) << k->name;
        }
    }
    EXPECT_TRUE(quarvo_family_available(QUARVO_FAMILY_PORTABLE));
    EXPECT_EQ(quarvo_family_by_name("avx3"), -1);
    EXPECT_EQ(quarvo_family_by_name(nullptr), -1);
}

TEST(Family, TheOneInUse) {
    const quarvo_family_t in_use = quarvo_family();
    EXPECT_TRUE(quarvo_family_available(in_use));
    EXPECT_EQ(quarvo_family(), in_use); // decided once
    if (const char *name = std::getenv("QUARVO_FAMILY"); name && *name) {
        EXPECT_EQ(int(in_use), quarvo_family_by_name(name));
    } else {
        // The widest vectors this CPU runs.
        for (quarvo_family_t better : {QUARVO_FAMILY_AVX512, QUARVO_FAMILY_AVX2, QUARVO_FAMILY_NEON,
                                       QUARVO_FAMILY_SSE2}) {
            if (better == in_use) break;
            EXPECT_FALSE(quarvo_family_available(better)) << quarvo_family_kernels(in_use)->name;
        }
    }
    // Everything dispatched goes to that family's kernels.
    EXPECT_EQ(quarvo_scan_stepper(), quarvo_family_kernels(in_use)->step);
}

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>

// The dispatch reads CPUID and XCR0 itself. The compilers these tests are
// built with (GCC, and clang with GCC's run-time library) have a working
// CPU model of their own: both must agree on every family. LZCNT has no
// name in that model and is read from CPUID, as the dispatch does.
TEST(Family, X86FeaturesAgreeWithTheCompilersCpuModel) {
    __builtin_cpu_init();
    unsigned a, b, c, d;
    const bool lzcnt = __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5));
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                      __builtin_cpu_supports("bmi2") && lzcnt && __builtin_cpu_supports("pclmul") &&
                      __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.1");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512vbmi2");
    EXPECT_EQ(quarvo_family_available(QUARVO_FAMILY_AVX2), avx2);
    EXPECT_EQ(quarvo_family_available(QUARVO_FAMILY_AVX512), avx512);
}
#endif

TEST(Family, EveryFamilyGivesThePortableOutcome) {
    std::vector<std::string> texts = {
        "1", "  [1, 2.5e3, -0, true, false, null]  ", "{\"a\":{\"b\":[\"x\\n\\u00e9\",{}]}}",
        "[\"caf\xc3\xa9\", \"\xf0\x9f\x98\x80\"]", "[\"\xff\"]", "[1 2]", "{\"a\" 1}", "[1,]", "",
        "\"unterminated", "[\"a\x01\"]", "[01]", std::string(3000, '[') + std::string(3000, ']'),
    };
    // Long enough to cross many 64-byte blocks and steps.
    std::string big = "[";
    for (int k = 0; k < 400; k++) big += "{\"k" + std::to_string(k) + "\":[\"v\\t\xc3\xa9\", 1.25, " + std::to_string(k) + "]},";
    texts.push_back(big + "null]");
    texts.push_back(big + "\"\xc3\"]"); // malformed UTF-8 in a late step
    for (const auto &[name, bytes] : corpus_files()) texts.push_back(bytes);

    for (const std::string &text : texts) {
        const Outcome want =
            outcome(quarvo_parse_family(nullptr, text.data(), text.size(), 0, QUARVO_FAMILY_PORTABLE));
        for (quarvo_family_t f : kFamilies) {
            if (!quarvo_family_available(f)) continue;
            const quarvo_family_kernels_t *k = quarvo_family_kernels(f);
            for (uint64_t step : {uint64_t(0), uint64_t(64), uint64_t(QUARVO_STEP)}) {
                const Outcome got = outcome(quarvo_parse_family(nullptr, text.data(), text.size(), step, f));
                EXPECT_EQ(got.error, want.error) << k->name << " step " << step << ": " << shown(text);
                EXPECT_EQ(got.offset, want.offset) << k->name << " step " << step << ": " << shown(text);
                EXPECT_TRUE(got.nodes == want.nodes) << k->name << " step " << step << ": " << shown(text);
            }
        }
    }
}

// A control byte inside a string ends the document early (the code of an
// early end, at the input's length, no tree), whatever else is wrong with
// it and wherever: the scans the parse uses pass over such a byte, the
// builder refuses the string, and any document the builder refuses is
// scanned again, strictly. Each family, whole and in steps of 64 bytes.
TEST(Family, AControlByteInAStringDecidesOverEveryOtherFault) {
    std::string many_x, many_y;
    for (int k = 0; k < 200; k++) many_x += "\"x\",", many_y += "\"y\",";
    std::vector<std::string> texts = {
        std::string("[\"a\x01\"]"),                           // a short plain string
        std::string("{\"k\x01\": 1}"),                        // a key
        std::string("[\"\\n\x01\"]"),                          // after an escape
        std::string("[\"\x01\\n\"]"),                          // before one
        "[\"" + std::string(40, 'a') + "\x1F\"]",             // a long string's last byte
        std::string("{\"a\": \"b\tc\"}"),                      // a raw tab
        std::string("[1 2, \"a\x01\"]"),                       // after a fault the builder finds
        "[" + many_x + "1 2," + many_y + "\"\x01\"]",           // ... many steps later
        "[" + many_x + "\"\x01\", 1 2," + many_y + "0]",        // before one, in a late string
        "[" + many_x + "1 2, \"\x01\"," + many_y + "0]",        // just after a late fault
        "[" + many_x + "1 2, \"" + std::string(200, 'a') + "\x01\"]", // ... in a string across steps
        std::string("[\"\xff\", \"a\x01\"]"),                  // after malformed UTF-8
        std::string("[\"a\x01\""),                             // in a container never closed
    };
    // The fault and the string in a step whose entries the builder is handed
    // only steps later, with the next structural character (a long string
    // in between): at every place within a step.
    for (size_t pad = 0; pad < 64; pad++)
        texts.push_back("[" + many_x + std::string(pad, ' ') + "1, 1 2 \"\x01\" \"" + std::string(250, 'a') + "\"]");
    for (const std::string &text : texts) {
        for (quarvo_family_t f : kFamilies) {
            if (!quarvo_family_available(f)) continue;
            for (uint64_t step : {uint64_t(0), uint64_t(64)}) {
                quarvo_doc_t *doc = quarvo_parse_family(nullptr, text.data(), text.size(), step, f);
                ASSERT_TRUE(doc);
                const std::string at = std::string(quarvo_family_kernels(f)->name) + " step " +
                                       std::to_string(step) + ": " + shown(text);
                EXPECT_EQ(doc->error, QUARVO_ERR_UNEXPECTED_TOKEN) << at;
                EXPECT_EQ(doc->error_offset, text.size()) << at;
                EXPECT_EQ(doc->valid, 0) << at;
                EXPECT_EQ(doc->nodes, nullptr) << at;
                quarvo_doc_free(doc);
            }
        }
    }
}

// The builder's test of a plain string, at every length up to and past one
// vector and every place in it: a byte below 0x20 ends the document early,
// the bytes just above it and a character outside ASCII are content. With
// and without 40 bytes before the string (a short string near the start
// takes another path).
TEST(Family, ControlBytesAtEveryPlaceOfAString) {
    for (quarvo_family_t f : kFamilies) {
        if (!quarvo_family_available(f)) continue;
        const char *family = quarvo_family_kernels(f)->name;
        for (size_t n = 1; n <= 70; n++) {
            for (size_t at = 0; at < n; at++) {
                for (const std::string &lead : {std::string(), std::string(40, ' ')}) {
                    for (const std::string &byte : {std::string("\x01"), std::string(1, '\0'), std::string("\x1F"),
                                                   std::string(" "), std::string("\x7F"), std::string("\xC3\xA9")}) {
                        const std::string content = std::string(at, 'a') + byte + std::string(n - at - 1, 'b');
                        const std::string text = lead + "[\"" + content + "\"]";
                        quarvo_doc_t *doc = quarvo_parse_family(nullptr, text.data(), text.size(), 0, f);
                        ASSERT_TRUE(doc);
                        const std::string where = std::string(family) + ": " + shown(text);
                        if ((unsigned char)byte[0] < 0x20) {
                            EXPECT_EQ(doc->error, QUARVO_ERR_UNEXPECTED_TOKEN) << where;
                            EXPECT_EQ(doc->error_offset, text.size()) << where;
                        } else {
                            ASSERT_EQ(doc->error, QUARVO_OK) << where;
                            const quarvo_value_t v = quarvo_arr_get(doc->root, 0);
                            EXPECT_EQ(std::string(quarvo_get_str(v), quarvo_str_len(v)), content) << where;
                        }
                        quarvo_doc_free(doc);
                    }
                }
            }
        }
    }
}
