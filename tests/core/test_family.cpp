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
        EXPECT_TRUE(k->scan && k->build && k->string) << k->name;
        // A family that parses in steps checks UTF-8 in its scan, which its
        // builder takes on trust.
        if (k->step) {
            bool checks = false;
            for (size_t i = 0; i < quarvo_scan_kernel_count; i++)
                if (quarvo_scan_kernels[i].scan == k->scan) checks = quarvo_scan_kernels[i].checks_utf8;
            EXPECT_TRUE(checks) << k->name;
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
