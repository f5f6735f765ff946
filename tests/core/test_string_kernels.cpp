// Every vector form of the string routine against the portable word scan and
// UTF-8 check: the same outcome, code, bytes and arena use on contents long
// enough to cross the vector blocks, with the telling byte at every lane.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "kernels.h"
#include "test_support.h"

namespace {

struct Result {
    bool ok;
    int32_t error;
    uint32_t tag;
    std::string bytes; // the string's bytes on success
    bool zero_copy;
    uint64_t arena_taken;
    bool operator==(const Result &o) const {
        return ok == o.ok && error == o.error && (!ok || (tag == o.tag && bytes == o.bytes &&
                                                          zero_copy == o.zero_copy)) &&
               arena_taken == o.arena_taken;
    }
};

std::ostream &operator<<(std::ostream &os, const Result &r) {
    return os << (r.ok ? "ok" : "failed") << " error " << r.error << " tag " << r.tag << " zero_copy "
              << r.zero_copy << " arena " << r.arena_taken;
}

// The routine on '"' + content + '"' after lead bytes of input, in a
// buffer that ends at the closing quote, so that AddressSanitizer catches a
// read beyond it. The lead bytes are backslashes, control and high bytes,
// which must not count.
Result run(quarvo_string_fn fn, std::string_view content, size_t lead) {
    DocPtr doc = parse("null");
    // The arena gets its first chunk here, and the chunk's free part a
    // pattern: a byte a decoder forgot to write must not pass for the equal
    // one another run left in reused memory.
    EXPECT_NE(quarvo_arena_alloc(doc.get(), 8), nullptr);
    std::memset(doc->arena_data + doc->arena_used, 0xA5, doc->arena_capacity - doc->arena_used);
    std::vector<char> buf(lead + content.size() + 2);
    for (size_t k = 0; k < lead; k++) buf[k] = "\\\x01\xFF"[k % 3];
    buf[lead] = '"';
    std::memcpy(buf.data() + lead + 1, content.data(), content.size());
    buf.back() = '"';
    quarvo_node_t node;
    std::memset(&node, 0, sizeof node);
    const uint64_t before = doc->arena_used;
    Result r;
    r.ok = fn(doc.get(), &node, buf.data(), uint32_t(lead), uint32_t(buf.size() - 1));
    r.error = doc->error;
    r.tag = node.tag;
    r.zero_copy = r.ok && node.payload.str == buf.data() + lead + 1;
    r.bytes = r.ok ? std::string(node.payload.str, node.tag >> 8) : std::string();
    r.arena_taken = doc->arena_used - before;
    return r;
}

// At the start of the input, and with 40 bytes of input before the string.
void expect_same(std::string_view content) {
    const Result want = run(quarvo_string_kernels[0].parse, content, 0);
    for (size_t k = 1; k < quarvo_string_kernel_count; k++) {
        const quarvo_string_kernel_t &kernel = quarvo_string_kernels[k];
        if (!quarvo_family_available(kernel.family)) continue;
        for (size_t lead : {0u, 40u})
            EXPECT_EQ(run(kernel.parse, content, lead), want)
                << kernel.name << ", " << lead << " + " << content.size() << " bytes: " << hex(content);
        const bool utf8 = quarvo_string_kernels[0].utf8(
            reinterpret_cast<const unsigned char *>(content.data()), uint32_t(content.size()));
        EXPECT_EQ(kernel.utf8(reinterpret_cast<const unsigned char *>(content.data()), uint32_t(content.size())),
                  utf8)
            << kernel.name << " utf8, " << content.size() << " bytes: " << hex(content);
    }
}

} // namespace

TEST(StringKernels, PortableFormFirstAndAlwaysAvailable) {
    ASSERT_GE(quarvo_string_kernel_count, 1u);
    EXPECT_TRUE(quarvo_family_available(quarvo_string_kernels[0].family));
}

// One telling piece at every position of contents of 0..100 bytes, so it
// lands in every lane of the vector blocks, in their 8-byte words and in the
// tail after them; a second piece before or after it decides which is seen
// first.
TEST(StringKernels, PiecesAtEveryPosition) {
    const std::string pieces[] = {
        "\\n", "\\u00e9", "\\ud83d\\ude00", "\\x", "\\", std::string("\x1F", 1), std::string("\0", 1),
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x98",
        "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE0\x80\x80",
        "\xF0\x80\x80\x80", "\xEF\xBB\xBF",
    };
    for (size_t len = 0; len <= 100; len++) {
        for (const std::string &a : pieces) {
            for (size_t at = 0; at + a.size() <= len; at++) {
                std::string c(len, 'a');
                c.replace(at, a.size(), a);
                expect_same(c);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
    for (const std::string &a : pieces) {
        for (const std::string &b : pieces) {
            for (size_t at : {0u, 7u, 8u, 30u, 31u, 32u, 33u, 60u, 64u}) {
                for (size_t gap : {0u, 1u, 9u, 25u, 40u}) {
                    std::string c(at, 'a');
                    c += a + std::string(gap, 'b') + b + std::string(5, 'c');
                    expect_same(c);
                }
            }
        }
    }
}

// Random contents over the bytes that matter, every length 0..300.
TEST(StringKernels, RandomContents) {
    std::mt19937_64 rng(7);
    const std::string alphabet[] = {
        "abcnu0189AF\\", // escapes, mostly valid
        std::string("ab\\n\x01\xC3\xA9\xE2\x82\xAC", 10),
        "\x80\x8F\x90\x9F\xA0\xBF\xC2\xDF\xE0\xE1\xED\xEE\xF0\xF1\xF4\xF5" "a",
    };
    for (size_t len = 0; len <= 300; len++) {
        for (int round = 0; round < 40; round++) {
            const std::string &from = alphabet[round % 3];
            std::string c(len, 'a');
            for (char &ch : c) ch = from[rng() % from.size()];
            expect_same(c);
        }
    }
}

// Valid UTF-8 text of every length, built from sequences of each length, so
// sequences straddle every block boundary; then each one cut short at the
// end of the content.
TEST(StringKernels, ValidTextAcrossBlocks) {
    const std::string seqs[] = {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
    for (size_t start = 0; start < 4; start++) {
        std::string c;
        for (size_t k = 0; c.size() < 140; k++) {
            c += seqs[(start + k) % 4];
            expect_same(c);
            for (size_t cut = 1; cut < seqs[(start + k) % 4].size(); cut++)
                expect_same(std::string_view(c).substr(0, c.size() - cut));
        }
    }
}

// Every lead byte with every second byte, and third and fourth bytes at the
// edges of the continuation ranges, placed so the sequence starts before,
// on and after a 32-byte block boundary and at the very end of the content.
TEST(StringKernels, EverySequenceAtBlockEdges) {
    const unsigned char thirds[] = {'a', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    const unsigned char fourths[] = {'a', 0x80, 0xBF, 0xC0};
    const quarvo_utf8_fn reference = quarvo_string_kernels[0].utf8;
    std::string c;
    auto check = [&](const std::string &seq) {
        for (size_t at : {0u, 29u, 30u, 31u, 32u, 63u}) {
            for (size_t after : {0u, 1u, 40u}) {
                c.assign(at, 'a');
                c += seq;
                c.append(after, 'z');
                const auto *p = reinterpret_cast<const unsigned char *>(c.data());
                const bool want = reference(p, uint32_t(c.size()));
                for (size_t k = 1; k < quarvo_string_kernel_count; k++) {
                    if (!quarvo_family_available(quarvo_string_kernels[k].family)) continue;
                    if (quarvo_string_kernels[k].utf8(p, uint32_t(c.size())) != want) {
                        ADD_FAILURE() << quarvo_string_kernels[k].name << ": " << hex(c) << "want " << want;
                        return false;
                    }
                }
            }
        }
        return true;
    };
    for (unsigned b0 = 0x80; b0 < 256; b0++) {
        for (unsigned b1 = 0; b1 < 256; b1++) {
            if (!check({char(b0), char(b1)})) return;
            if (b0 < 0xE0) continue;
            for (unsigned char b2 : thirds) {
                if (!check({char(b0), char(b1), char(b2)})) return;
                if (b0 < 0xF0) continue;
                for (unsigned char b3 : fourths)
                    if (!check({char(b0), char(b1), char(b2), char(b3)})) return;
            }
        }
    }
}
