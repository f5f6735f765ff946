// A document and a JSON Pointer from one input: the bytes before the first
// NUL are the document, the bytes after it the pointer (ending at the next
// NUL, as a C string would). The pointer is resolved by the core and by an
// independent resolver written from the pointer rules over the raw nodes;
// both must name the same node, and the subtree found must pass the document
// checks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doc_check.h"

namespace {

// The node the path designates from start, by a plain walk over the nodes:
// segments split on '/', "~1" -> "/" and "~0" -> "~" in one left-to-right
// pass (any other '~' kept), first matching key in an object, plain decimal
// indexes without leading zeros up to 16777215 in an array.
quarvo_value_t resolve(quarvo_value_t start, const std::string &path) {
    const quarvo_value_t none = {nullptr, 0};
    if (!start.doc) return none;
    if (path.empty()) return start;
    if (path[0] != '/') return none;
    const quarvo_node_t *nodes = start.doc->nodes;
    uint32_t cur = start.index;
    size_t pos = 1;
    for (;;) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string raw = path.substr(pos, end - pos);
        std::string seg;
        for (size_t k = 0; k < raw.size(); k++) {
            if (raw[k] == '~' && k + 1 < raw.size() && (raw[k + 1] == '0' || raw[k + 1] == '1')) {
                seg += raw[k + 1] == '1' ? '/' : '~';
                k++;
            } else {
                seg += raw[k];
            }
        }
        const uint32_t kind = nodes[cur].tag & 0xFF, size = nodes[cur].tag >> 8;
        bool found = false;
        if (kind == QUARVO_OBJECT) {
            uint32_t key = cur + 1;
            for (uint32_t m = 0; m < size; m++) {
                const quarvo_node_t &k = nodes[key];
                if ((k.tag >> 8) == seg.size() && std::memcmp(k.payload.str, seg.data(), seg.size()) == 0) {
                    cur = key + 1;
                    found = true;
                    break;
                }
                key = nodes[key + 1].next;
            }
        } else if (kind == QUARVO_ARRAY) {
            bool digits = !seg.empty() && seg.size() <= 8 && !(seg.size() > 1 && seg[0] == '0');
            for (char c : seg) digits &= c >= '0' && c <= '9';
            if (digits) {
                const unsigned long n = std::stoul(seg);
                if (n <= QUARVO_MAX_SIZE && n < size) {
                    uint32_t e = cur + 1;
                    for (unsigned long k = 0; k < n; k++) e = nodes[e].next;
                    cur = e;
                    found = true;
                }
            }
        }
        if (!found) return none;
        if (end == path.size()) return {start.doc, cur};
        pos = end + 1;
    }
}

[[noreturn]] void fail(const std::string &what, const std::string &path) {
    std::fprintf(stderr, "pointer check failed: %s (path of %zu bytes)\n", what.c_str(), path.size());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const void *nul = std::memchr(text, 0, size);
    const size_t doc_len = nul ? static_cast<const char *>(nul) - text : size;
    std::string path;
    if (nul) path.assign(text + doc_len + 1, strnlen(text + doc_len + 1, size - doc_len - 1));

    // The document part gets its own allocation, so that reading past its
    // end is caught rather than landing in the pointer bytes.
    char *copy = static_cast<char *>(std::malloc(doc_len ? doc_len : 1));
    std::memcpy(copy, text, doc_len);
    quarvo_doc_t *doc = quarvo_parse(copy, doc_len);
    if (!doc) fail("quarvo_parse returned NULL", path);

    if (quarvo_pointer_get(quarvo_null_handle(), path.c_str()).doc) fail("resolved from the null handle", path);
    if (doc->valid) {
        std::string whole = qcheck::check_document(doc, copy, doc_len);
        if (!whole.empty()) fail("document: " + whole, path);
        if (quarvo_pointer_get(doc->root, nullptr).doc) fail("resolved a NULL path", path);
        // From the root, and from one more start node picked by the path.
        const uint32_t starts[2] = {0, static_cast<uint32_t>(path.size() % doc->node_count)};
        for (uint32_t s : starts) {
            const quarvo_value_t start = {doc, s};
            const quarvo_value_t got = quarvo_pointer_get(start, path.c_str());
            const quarvo_value_t want = resolve(start, path);
            if (got.doc != want.doc || got.index != want.index)
                fail("core gives node " + std::to_string(got.doc ? (long)got.index : -1L) +
                         ", reference " + std::to_string(want.doc ? (long)want.index : -1L),
                     path);
            if (got.doc) {
                std::string err = qcheck::Walker(doc).run(got, "", false);
                if (!err.empty()) fail("subtree: " + err, path);
            }
        }
    } else {
        std::string err = qcheck::check_failure(doc, copy, doc_len);
        if (!err.empty()) fail(err, path);
    }
    quarvo_doc_free(doc);
    std::free(copy);
    return 0;
}
