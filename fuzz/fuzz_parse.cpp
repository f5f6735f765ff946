// Arbitrary bytes through quarvo_parse. A failed parse must carry a code and
// offset that fit the input; a valid one must hold together under every
// reader: raw nodes, iterator, getters, lookups and pointers. The same bytes
// parsed by every other kernel family this CPU runs, whole and with the
// builder following the scan in small steps (as large inputs are), must
// come out node for node, code for code, the same.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doc_check.h"
#include "kernels.h"

namespace {

const char *g_other = ""; // the parse being compared, for the message

[[noreturn]] void fail(const char *what, unsigned long long a, unsigned long long b) {
    std::fprintf(stderr, "%s differs: %s (quarvo_parse %llu, that parse %llu)\n", g_other, what, a, b);
    std::abort();
}

// Input bytes per step: small, so that boundaries fall everywhere.
constexpr uint64_t kStep = 64;

void compare(const quarvo_doc_t *whole, quarvo_doc_t *steps) {
    if (!whole || !steps) {
        if (!whole != !steps) fail("document made", whole != nullptr, steps != nullptr);
        quarvo_doc_free(steps);
        return;
    }
    if (whole->valid != steps->valid) fail("valid", whole->valid, steps->valid);
    if (whole->error != steps->error) fail("error", whole->error, steps->error);
    if (whole->error_offset != steps->error_offset) fail("error offset", whole->error_offset, steps->error_offset);
    if (whole->valid) {
        if (whole->node_count != steps->node_count) fail("node count", whole->node_count, steps->node_count);
        for (uint64_t k = 0; k < whole->node_count; k++) {
            const quarvo_node_t &a = whole->nodes[k], &b = steps->nodes[k];
            if (a.tag != b.tag) fail("tag", a.tag, b.tag);
            if (a.next != b.next) fail("next", a.next, b.next);
            switch (a.tag & 0xFF) {
            case QUARVO_NULL: break;
            case QUARVO_STRING:
                if (std::memcmp(a.payload.str, b.payload.str, a.tag >> 8) != 0) fail("string", k, k);
                break;
            case QUARVO_BOOL:
                if (a.payload.boolean != b.payload.boolean) fail("bool", a.payload.boolean, b.payload.boolean);
                break;
            case QUARVO_NUMBER:
                if (a.payload.bits != b.payload.bits) fail("number bits", a.payload.bits, b.payload.bits);
                break;
            default:
                if (a.payload.first_child != b.payload.first_child)
                    fail("first child", a.payload.first_child, b.payload.first_child);
            }
        }
    }
    quarvo_doc_free(steps);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    quarvo_doc_t *doc = quarvo_parse(text, size);
    std::string err = qcheck::check_document(doc, text, size);
    if (!err.empty()) {
        std::fprintf(stderr, "document check failed: %s\n", err.c_str());
        std::abort();
    }
    char name[64];
    for (int f = 0; f < QUARVO_FAMILY_COUNT; f++) {
        const quarvo_family_t family = static_cast<quarvo_family_t>(f);
        const quarvo_family_kernels_t *kernels = quarvo_family_kernels(family);
        if (!kernels || !quarvo_family_available(family)) continue;
        std::snprintf(name, sizeof name, "the %s family's whole parse", kernels->name);
        g_other = name;
        compare(doc, quarvo_parse_family(nullptr, text, size, 0, family));
        if (kernels->step) {
            std::snprintf(name, sizeof name, "the %s family's parse in steps", kernels->name);
            compare(doc, quarvo_parse_family(nullptr, text, size, kStep, family));
        }
    }
    quarvo_doc_free(doc);
    return 0;
}
