// The builder in use against the reference builder: the same outcome, code,
// offset, node array and growth, for every token in every state -- on real
// documents and on every one-byte change of small ones.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "kernels.h"
#include "reference.h"
#include "test_support.h"

namespace {

struct Built {
    bool ok = false;
    int32_t error = 0;
    uint64_t error_offset = 0;
    uint8_t valid = 0;
    uint64_t node_count = 0;
    uint64_t node_capacity = 0;
    std::vector<std::string> nodes; // one printable line per node
    bool operator==(const Built &o) const {
        return ok == o.ok && error == o.error && error_offset == o.error_offset && valid == o.valid &&
               node_count == o.node_count && node_capacity == o.node_capacity && nodes == o.nodes;
    }
};

std::ostream &operator<<(std::ostream &os, const Built &b) {
    return os << "ok " << b.ok << " error " << b.error << " at " << b.error_offset << " nodes " << b.node_count
              << " capacity " << b.node_capacity;
}

// Scan text, then run build over the index into a bare document record.
// The text is copied to a block of exactly its size, so that under the
// address sanitizer any read past its end fails the test.
bool build_with(quarvo_build_fn build, std::string_view whole, Built *out) {
    std::unique_ptr<char[]> exact(new char[whole.size() + (whole.empty() ? 1 : 0)]);
    std::memcpy(exact.get(), whole.data(), whole.size());
    const std::string_view text(exact.get(), whole.size());
    quarvo_index_t index = {};
    index.capacity = quarvo_index_capacity(text.size());
    index.offsets = static_cast<uint32_t *>(std::malloc(index.capacity * sizeof(uint32_t)));
    const bool complete = quarvo_scan(&index, text.data(), text.size()) == QUARVO_SCAN_COMPLETE;
    if (complete) {
        auto *doc = static_cast<quarvo_doc_t *>(std::calloc(1, sizeof(quarvo_doc_t)));
        doc->input = text.data();
        doc->input_length = text.size();
        out->ok = build(doc, text.data(), &index);
        out->error = doc->error;
        out->error_offset = doc->error_offset;
        out->valid = doc->valid;
        out->node_count = doc->node_count;
        out->node_capacity = doc->node_capacity;
        out->nodes = node_lines(doc);
        quarvo_doc_free(doc);
    }
    std::free(index.offsets);
    return complete;
}

void expect_same(std::string_view text) {
    Built want;
    if (!build_with(quarvo_build_tree_states, text, &want)) return; // the builder does not run
    for (size_t k = 0; k < quarvo_build_kernel_count; k++) {
        if (!quarvo_family_available(quarvo_build_kernels[k].family)) continue;
        Built got;
        build_with(quarvo_build_kernels[k].build, text, &got);
        EXPECT_EQ(got, want) << quarvo_build_kernels[k].name << ": " << text.substr(0, 200);
        if (!(got == want)) return;
    }
}

} // namespace

TEST(BuildEquivalence, Corpora) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus files under " << data_dir() << " (set QUARVO_DATA_DIR)";
    for (const auto &[name, text] : files) {
        SCOPED_TRACE(name);
        expect_same(text);
        // Cut short at many points: unclosed containers at every depth.
        for (size_t cut = 1; cut < text.size() && cut < 20000; cut += 97)
            expect_same(std::string_view(text).substr(0, cut));
    }
}

TEST(BuildEquivalence, ConformanceFiles) {
    const auto files = conformance_files();
    if (files.empty()) GTEST_SKIP() << "no conformance files under " << data_dir() << " (set QUARVO_DATA_DIR)";
    for (const auto &path : files) {
        SCOPED_TRACE(path.string());
        expect_same(read_file(path));
    }
}

// Every byte of small documents replaced by each token class in turn, and
// deleted: every state meets every kind of token.
TEST(BuildEquivalence, EveryOneByteChange) {
    const std::string docs[] = {
        "{\"a\":[1,\"x\",true,null,false],\"b\":{\"c\":{}},\"d\":[[],[2.5e3]]}",
        "[{\"k\":\"v\"},[1,2],{},-0.5,\"s\",[{\"x\":[null]}]]",
        "\"lone\"",
        " 12 ",
        "{\"\":\"\",\"k\":[[[]]]}",
    };
    const char replacements[] = {',', ':', '[', ']', '{', '}', '"', 't', 'f', 'n', '1', '-', ' ', 'x'};
    for (const std::string &d : docs) {
        expect_same(d);
        for (size_t at = 0; at < d.size(); at++) {
            for (char r : replacements) {
                std::string m = d;
                m[at] = r;
                expect_same(m);
            }
            std::string cut = d;
            cut.erase(at, 1);
            expect_same(cut);
            std::string doubled = d;
            doubled.insert(at, 1, d[at]);
            expect_same(doubled);
        }
    }
}

// Strings of 0..40 content bytes and some across several 32-byte blocks,
// plain or holding a backslash, a control byte, a valid or a broken UTF-8
// sequence at each position, as keys and values, near the start of the
// input and further in.
TEST(BuildEquivalence, StringsOfEveryShortLength) {
    const std::string odd[] = {"\\n", std::string("\x01", 1), "\xC3\xA9", "\xC3", "\\", "\xE2\x82\xAC",
                               "\xED\xA0\x80"};
    std::vector<size_t> lengths;
    for (size_t len = 0; len <= 40; len++) lengths.push_back(len);
    for (size_t len : {63u, 64u, 65u, 95u, 96u, 97u, 130u}) lengths.push_back(len);
    for (size_t len : lengths) {
        for (size_t lead : {0u, 3u, 40u}) {
            const std::string plain(len, 's');
            const std::string pad(lead, ' ');
            expect_same(pad + "{\"" + plain + "\":\"" + plain + "\"}");
            for (const std::string &o : odd) {
                for (size_t at = 0; at + o.size() <= len; at++) {
                    std::string s = plain;
                    s.replace(at, o.size(), o);
                    expect_same(pad + "[\"" + s + "\"]");
                    expect_same(pad + "{\"" + s + "\":0}");
                }
            }
        }
    }
}

// Number tokens of every shape the builder might finish itself or must
// leave to the number routine: 1 to 20 digits on either side of the point,
// signs, leading zeros, exponents, glued bytes, trailing whitespace, as the
// last token and far from the end of the input.
TEST(BuildEquivalence, NumbersOfEveryShape) {
    std::vector<std::string> numbers;
    const std::string digits = "98765432109876543210";
    for (size_t a = 0; a <= 20; a++) {
        for (size_t b = 0; b <= 20; b += (b < 3 || b > 14 ? 1 : 4)) {
            const std::string whole = a ? digits.substr(20 - a) : "";
            const std::string frac = digits.substr(0, b);
            for (const char *sign : {"", "-"}) {
                numbers.push_back(sign + whole + (b ? "." + frac : ""));
                numbers.push_back(sign + whole + "." + frac);          // "1." when b == 0
                numbers.push_back(sign + std::string("0") + whole + (b ? "." + frac : ""));
            }
        }
    }
    for (const char *t : {"0", "-0", "0.0", "-0.0", "0.000001", "00", "01", "-", "1e5", "1.5E-3", "2e+2", "1.e3",
                          ".5", "+1", "1x", "1.5x", "1.5.5", "9007199254740991", "9007199254740992",
                          "9007199254740993", "12345678901234567", "0.1", "0.3", "3.14159", "4.9e-324",
                          "1.7976931348623157e308", "-65.613616999999977", "1234567890123456.789",
                          "1234567890123456789.5", "0.0000000000000000000001"}) {
        numbers.push_back(t);
    }
    const std::string far(80, ' ');
    for (const std::string &num : numbers) {
        for (const char *after : {"", " ", "\t\n ", "\f", "  x"}) {
            expect_same("[" + num + after + "]" + far);
            expect_same("[" + num + after + "]");
            expect_same(num + after);
            expect_same("{\"k\":" + num + after + "," + "\"j\":" + num + "}" + far);
        }
    }
}

// Plain decimals of random digits -- 1 to 19 in all, 1 to 16 after the
// point, short ones (exact in a double) mixed with long ones in no order, and
// the digit patterns that sit on or next to a rounding boundary -- and
// integers of 1 to 19 digits must get the very double the number routine
// gives them.
TEST(BuildEquivalence, RandomPlainNumbers) {
    std::mt19937_64 rng(2026);
    std::string doc = "[";
    for (int k = 0; k < 200000; k++) {
        const unsigned frac = 1 + unsigned(rng() % 16);
        const unsigned whole = 1 + unsigned(rng() % (20 - frac));
        std::string digits;
        const bool boundary = rng() % 4 == 0;
        const size_t five = rng() % (whole + frac);
        const char fill = rng() % 2 ? '9' : '0';
        for (size_t d = 0; d < whole + frac; d++)
            digits += boundary ? (d == five ? '5' : fill) : char('0' + rng() % 10);
        if (whole > 1 && digits[0] == '0') digits[0] = '1' + char(rng() % 9); // no leading zero
        if (rng() % 2) doc += '-';
        if (rng() % 3 == 0) {
            // An integer of 1 to 19 digits (mostly short), ended by a comma
            // or by whitespace before it.
            const size_t length = rng() % 2 ? 1 + rng() % 8 : whole + frac;
            std::string integer = digits.substr(0, length);
            if (length > 1 && integer[0] == '0') integer[0] = '1';
            doc.append(integer).append(rng() % 2 ? "," : " \n,");
        } else {
            doc.append(digits, 0, whole).append(1, '.').append(digits, whole).append(1, ',');
        }
    }
    doc.back() = ']';
    expect_same(doc + std::string(80, ' '));
}

// Random token soups: any sequence of tokens, valid or not.
TEST(BuildEquivalence, RandomTokenSequences) {
    std::mt19937_64 rng(99);
    const char *tokens[] = {"{", "}", "[", "]", ",", ":", "\"k\"", "\"a\\nb\"", "1", "-2.5", "true", "false",
                            "null", "tru", "x", " ", "01", "\"\\q\""};
    for (int round = 0; round < 20000; round++) {
        std::string s;
        const size_t len = rng() % 24;
        for (size_t k = 0; k < len; k++) {
            s += tokens[rng() % (sizeof tokens / sizeof tokens[0])];
            if (rng() % 3 == 0) s += ' ';
        }
        expect_same(s);
    }
}

// Growth of the node array on unclosed input, and the depth limit.
TEST(BuildEquivalence, GrowthAndDepth) {
    for (size_t depth : {1u, 3u, 4u, 64u, 999u, 1000u, 1001u, 1500u}) {
        expect_same(std::string(depth, '['));
        expect_same(std::string(depth, '[') + std::string(depth, ']'));
        std::string objects;
        for (size_t k = 0; k < depth; k++) objects += "{\"k\":";
        expect_same(objects);
        expect_same(objects + "1" + std::string(depth, '}'));
    }
}

// Documents of more than a million entries, where the builder hands back
// the part of the index it has consumed as it goes: nothing ahead of it may
// be lost.
TEST(BuildEquivalence, LargeDocuments) {
    std::string array = "[";
    for (int k = 0; k < 700000; k++) array += k % 7 ? "1," : "\"s\",";
    array += "[]]";
    expect_same(array);
    std::string object = "{";
    for (int k = 0; k < 300000; k++) object += "\"k" + std::to_string(k % 10) + "\":[" + std::to_string(k) + "],";
    object += "\"end\":{}}";
    expect_same(object);
}

// A document whose index is large enough to be handed back to the system as
// the builder goes: every node must still come out as the reference builder
// (which keeps its index whole) makes it, so no page is handed back before
// the builder is done with it. Compared node by node, without copies.
TEST(BuildEquivalence, IndexHandedBackWhileBuilding) {
    // Objects of 20 entries -- { "" : n , "" : "" , "" : [ n ] } , -- and
    // the escape in each name, which a marked index records too (21). The
    // walk stops at each hand-back, some 2^18 entries apart (1 modulo 21,
    // and a stop inside a string moves the next one): in this document one
    // stop falls just after a name the walk took with its mark for its
    // closing quote.
    std::string text = "[";
    for (uint64_t k = 0; k < (QUARVO_RELEASE_MIN + 3 * QUARVO_RELEASE_STEP + 1000) / 20 + 1; k++) {
        text += "{\"id\":" + std::to_string(k) + ",\"name\":\"item\\n" + std::to_string(k % 977) +
                "\",\"tags\":[" + std::to_string(k * 0.25) + "]},";
    }
    text.back() = ']';

    auto build = [&](quarvo_build_fn fn, quarvo_index_t *index) {
        auto *doc = static_cast<quarvo_doc_t *>(std::calloc(1, sizeof(quarvo_doc_t)));
        doc->input = text.data();
        doc->input_length = text.size();
        EXPECT_TRUE(fn(doc, text.data(), index));
        return doc;
    };
    auto scan = [&](quarvo_index_t *index) {
        index->capacity = text.size() / 8;
        index->offsets = static_cast<uint32_t *>(std::malloc(index->capacity * sizeof(uint32_t)));
        ASSERT_EQ(quarvo_scan(index, text.data(), text.size()), QUARVO_SCAN_COMPLETE);
        ASSERT_GE(index->count, QUARVO_RELEASE_MIN + 3 * QUARVO_RELEASE_STEP);
    };
    quarvo_index_t ref_index = {};
    scan(&ref_index);
    quarvo_doc_t *want = build(quarvo_build_tree_states, &ref_index);
    ASSERT_TRUE(want->valid);
    for (size_t k = 0; k < quarvo_build_kernel_count; k++) {
        if (!quarvo_family_available(quarvo_build_kernels[k].family)) continue;
        SCOPED_TRACE(quarvo_build_kernels[k].name);
        quarvo_index_t index = {};
        scan(&index); // a fresh index each time: the builder hands pages of it back
        quarvo_doc_t *got = build(quarvo_build_kernels[k].build, &index);
        ASSERT_TRUE(got->valid) << got->error << " at " << got->error_offset;
        ASSERT_EQ(got->node_count, want->node_count);
        uint64_t mismatches = 0, first = 0;
        for (uint64_t n = 0; n < want->node_count; n++) {
            const quarvo_node_t &a = want->nodes[n], &b = got->nodes[n];
            bool same = a.tag == b.tag && a.next == b.next;
            if (same) {
                switch (a.tag & 0xFF) {
                case QUARVO_STRING: same = std::memcmp(a.payload.str, b.payload.str, a.tag >> 8) == 0; break;
                case QUARVO_NUMBER: same = a.payload.bits == b.payload.bits; break;
                case QUARVO_ARRAY:
                case QUARVO_OBJECT: same = a.payload.first_child == b.payload.first_child; break;
                default: break;
                }
            }
            if (!same && mismatches++ == 0) first = n;
        }
        EXPECT_EQ(mismatches, 0u) << "first differing node: " << first;
        quarvo_doc_free(got);
        std::free(index.offsets);
    }
    quarvo_doc_free(want);
    std::free(ref_index.offsets);
}
