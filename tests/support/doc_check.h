// Whole-document consistency checks shared by the fuzz targets and the core
// conformance test. Each check returns an empty string when everything holds,
// else a description of the first broken rule, so that a fuzzer can abort
// with it and a GoogleTest can print it next to the input's name.
//
// What is checked:
//  - a failed parse: a code that the parser can produce, an offset inside the
//    input, and an offset that fits the code (the input length for early ends
//    and unclosed containers, else the start of a token whose first byte
//    belongs to the token class that can raise that code);
//  - a valid parse: the node layout (pre-order, next links, sizes, key/value
//    alternation), node contents (valid UTF-8, no NaN, clean tags), and that
//    the iterator, member and element lookups and JSON Pointer resolution all
//    agree with a walk over the raw nodes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarvo_internal.h"

namespace qcheck {


// Well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF),
// decoded the long way round so that it shares nothing with the parser.
inline bool valid_utf8(const unsigned char *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            i++;
            continue;
        }
        size_t len;
        uint32_t cp, min;
        if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; k++) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

inline std::string fmt(const char *f, unsigned long long a = 0, unsigned long long b = 0,
                       unsigned long long c = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

// The structural index of the input, from the reference scan.
struct ScanResult {
    quarvo_scan_status_t status;
    std::vector<uint32_t> entries;
};

inline ScanResult scan_reference(const char *data, size_t size) {
    quarvo_index_t index = {};
    index.capacity = 64;
    index.offsets = static_cast<uint32_t *>(std::malloc(index.capacity * sizeof(uint32_t)));
    ScanResult r;
    r.status = quarvo_scan_bytes(&index, data, size);
    r.entries.assign(index.offsets, index.offsets + index.count);
    std::free(index.offsets);
    return r;
}

// A failed document: code and offset fit each other and the input.
inline std::string check_failure(const quarvo_doc_t *doc, const char *data, size_t size) {
    const int32_t code = doc->error;
    const uint64_t off = doc->error_offset;
    if (doc->root.doc != nullptr || doc->root.index != 0) return "failed document has a root";
    if (doc->node_count != 0) return "failed document has a node count";
    // 3, 4 and 14 have no rule that produces them in a whole parse; 1 and 16
    // need memory exhaustion or 16 MiB inputs.
    if (code < 1 || code > 16 || code == 3 || code == 4 || code == 14)
        return fmt("impossible error code %llu", (unsigned long long)code);
    if (code == QUARVO_ERR_NOMEM) return "out of memory on a small input";
    if (code == QUARVO_ERR_SIZE_LIMIT && size < QUARVO_MAX_SIZE) return "size limit on a small input";
    if (off > size) return fmt("error offset %llu beyond length %llu", off, size);

    bool all_ws = true;
    for (size_t i = 0; i < size && all_ws; i++) all_ws = quarvo_is_ws((unsigned char)data[i]);
    if (all_ws != (code == QUARVO_ERR_EMPTY))
        return fmt("code %llu but the input is ", (unsigned long long)code) +
               (all_ws ? "all whitespace" : "not all whitespace");

    ScanResult scan = scan_reference(data, size);
    const bool early = scan.status != QUARVO_SCAN_COMPLETE;
    if (code == QUARVO_ERR_EMPTY || code == QUARVO_ERR_UNCLOSED || early) {
        if (off != size) return fmt("code %llu at %llu, not at the input length %llu", code, off, size);
        if (early && code != QUARVO_ERR_EMPTY && code != QUARVO_ERR_UNEXPECTED_TOKEN)
            return fmt("early scan end reported as code %llu", code);
        if (!early && code == QUARVO_ERR_EMPTY) return "code 2 after a complete scan";
        return "";
    }
    // Everything else comes from the builder and names one token.
    bool is_entry = false;
    for (uint32_t e : scan.entries) is_entry |= e == off;
    if (!is_entry) return fmt("code %llu at %llu, which starts no token", code, off);
    const unsigned char b = (unsigned char)data[off];
    const bool structural = std::strchr("{}[],:\"", b) != nullptr && b != 0;
    const bool keyword = b == 't' || b == 'f' || b == 'n';
    bool fits = true;
    switch (code) {
    case QUARVO_ERR_INVALID_ESCAPE:
    case QUARVO_ERR_INVALID_UTF8: fits = b == '"'; break;
    case QUARVO_ERR_INVALID_NUMBER: fits = !structural && !keyword; break;
    case QUARVO_ERR_INVALID_KEYWORD: fits = keyword; break;
    case QUARVO_ERR_DEPTH: fits = b == '[' || b == '{'; break;
    case QUARVO_ERR_TRAILING_COMMA: fits = b == ']' || b == '}'; break;
    case QUARVO_ERR_MISSING_COMMA: fits = b != ',' && b != ']' && b != '}'; break;
    case QUARVO_ERR_MISSING_COLON: fits = b != ':' && b != ']' && b != '}'; break;
    case QUARVO_ERR_UNEXPECTED_TOKEN: fits = true; break;
    default: fits = false; break;
    }
    if (!fits) return fmt("code %llu at a token starting with byte 0x%02llx", code, b);
    // The first token meets the start state: only a bad value or a token
    // that cannot start one can fail there.
    if (off == scan.entries[0] && code != QUARVO_ERR_UNEXPECTED_TOKEN && code != QUARVO_ERR_INVALID_NUMBER &&
        code != QUARVO_ERR_INVALID_KEYWORD && code != QUARVO_ERR_INVALID_ESCAPE && code != QUARVO_ERR_INVALID_UTF8)
        return fmt("code %llu at the first token", code);
    return "";
}

// The raw node layout of a valid document, read without any core function:
// pre-order, next links, sizes that match the children, key/value pairs.
// Runs before the readers are exercised, since they trust these links.
inline std::string check_subtree_layout(const quarvo_doc_t *doc, uint32_t i, uint32_t depth) {
    const quarvo_node_t *nodes = doc->nodes;
    const uint64_t count = doc->node_count;
    const quarvo_node_t &n = nodes[i];
    const uint32_t kind = n.tag & 0xFF, size = n.tag >> 8;
    if (n.next <= i || n.next > count) return fmt("node %llu: next %llu out of range", i, n.next);
    if (kind > QUARVO_OBJECT) return fmt("node %llu: kind %llu", i, kind);
    if (depth > QUARVO_MAX_DEPTH) return "deeper than the nesting limit";
    if (kind != QUARVO_ARRAY && kind != QUARVO_OBJECT)
        return n.next == i + 1 ? "" : fmt("scalar node %llu: next %llu", i, n.next);
    uint32_t c = i + 1;
    for (uint32_t k = 0; k < size; k++) {
        if (kind == QUARVO_OBJECT) {
            if (c >= n.next || (nodes[c].tag & 0xFF) != QUARVO_STRING || nodes[c].next != c + 1)
                return fmt("object %llu: member %llu has no key", i, k);
            c++;
        }
        if (c >= n.next) return fmt("container %llu: child %llu lies past its next", i, k);
        std::string err = check_subtree_layout(doc, c, depth + 1);
        if (!err.empty()) return err;
        c = nodes[c].next;
        if (c > n.next) return fmt("container %llu: child %llu overruns it", i, k);
    }
    if (c != n.next) return fmt("container %llu: children end at %llu, next is %llu", i, c, n.next);
    return "";
}

// Walks a valid document. The lookups that cost a walk of their own are
// checked on a bounded number of children per container so that a large
// document stays cheap.
class Walker {
  public:
    explicit Walker(const quarvo_doc_t *doc) : doc_(doc) {}

    std::string run_document(const char *data, size_t size) {
        if (!doc_->valid) return "document not valid";
        if (doc_->error != 0 || doc_->error_offset != 0) return "valid document carries an error";
        if (doc_->root.doc != doc_ || doc_->root.index != 0) return "root handle not (doc, 0)";
        if (doc_->node_count == 0 || doc_->node_count > doc_->node_capacity)
            return "node count out of range";
        if (doc_->input != data || doc_->input_length != size) return "input not recorded";
        if (doc_->nodes[0].next != doc_->node_count) return "node 0's next is not the node count";
        std::string err = check_subtree_layout(doc_, 0, 0);
        if (!err.empty()) return err;
        err = run(doc_->root, "");
        if (!err.empty()) return err;
        if (visited_ != doc_->node_count) return fmt("walk met %llu of %llu nodes", visited_, doc_->node_count);
        return "";
    }

    // Check the subtree at v, whose pointer from the root is path (or which
    // cannot be named by a pointer when path_ok is false). The layout must
    // have passed check_subtree_layout.
    std::string run(quarvo_value_t v, const std::string &path, bool path_ok = true) {
        std::string err;
        walk(v, path, path_ok, 0, err);
        return err;
    }

    uint64_t visited() const { return visited_; }

  private:
    // Children per container whose lookups are checked (plus the last one),
    // and the depth down to which pointers from the root are checked.
    static constexpr uint32_t kLookupBudget = 24;
    static constexpr uint32_t kPathDepth = 64;

    const quarvo_node_t &node(uint32_t i) const { return doc_->nodes[i]; }

    static std::string escape(std::string_view key) {
        std::string out;
        for (char c : key) {
            if (c == '~') out += "~0";
            else if (c == '/') out += "~1";
            else out += c;
        }
        return out;
    }

    bool same(quarvo_value_t a, uint32_t index) const { return a.doc == doc_ && a.index == index; }

    void walk(quarvo_value_t v, const std::string &path, bool path_ok, uint32_t depth, std::string &err) {
        if (!err.empty()) return;
        const uint32_t i = v.index;
        if (v.doc != doc_ || i >= doc_->node_count) {
            err = fmt("handle index %llu outside the document", i);
            return;
        }
        visited_++;
        if (depth > QUARVO_MAX_DEPTH) {
            err = "deeper than the nesting limit";
            return;
        }
        const quarvo_node_t &n = node(i);
        const uint32_t kind = n.tag & 0xFF, size = n.tag >> 8;
        if (n.next <= i || n.next > doc_->node_count) {
            err = fmt("node %llu: next %llu out of range", i, n.next);
            return;
        }
        if (kind > QUARVO_OBJECT) {
            err = fmt("node %llu: kind %llu", i, kind);
            return;
        }
        if ((uint32_t)quarvo_type(v) != kind) {
            err = "quarvo_type disagrees with the tag";
            return;
        }
        if (quarvo_is_null(v) != (kind == QUARVO_NULL)) {
            err = "quarvo_is_null disagrees with the tag";
            return;
        }
        // Accessors of the other kinds give their neutral answers.
        if (kind != QUARVO_STRING && (quarvo_get_str(v) || quarvo_str_len(v))) {
            err = "string accessors answer for a non-string";
            return;
        }
        if (kind != QUARVO_ARRAY && kind != QUARVO_OBJECT && quarvo_size(v) != 0) {
            err = "quarvo_size non-zero for a scalar";
            return;
        }
        if (kind != QUARVO_BOOL && quarvo_get_bool(v)) {
            err = "quarvo_get_bool true for a non-bool";
            return;
        }
        if (kind != QUARVO_NUMBER && quarvo_get_num(v) != 0.0) {
            err = "quarvo_get_num non-zero for a non-number";
            return;
        }
        // The empty pointer designates the start node itself.
        if (!same(quarvo_pointer_get(v, ""), i)) {
            err = fmt("node %llu: empty pointer does not return it", i);
            return;
        }
        if (path_ok && depth <= kPathDepth && !same(quarvo_pointer_get(doc_->root, path.c_str()), i)) {
            err = "pointer from the root does not reach node: " + path;
            return;
        }
        if (kind != QUARVO_ARRAY && kind != QUARVO_OBJECT) {
            if (n.next != i + 1) {
                err = fmt("scalar node %llu: next %llu", i, n.next);
                return;
            }
            quarvo_iter_t it = quarvo_iter_init(v);
            if (quarvo_iter_next(&it) || it.valid) {
                err = "iterator over a scalar yields a child";
                return;
            }
            switch (kind) {
            case QUARVO_NULL:
                if (size != 0) err = "null with a size";
                break;
            case QUARVO_BOOL:
                if (size != 0 || n.payload.boolean > 1) err = "bool with a size or a stray payload";
                else if (quarvo_get_bool(v) != (n.payload.boolean == 1)) err = "quarvo_get_bool wrong";
                break;
            case QUARVO_NUMBER:
                if (size != 0) err = "number with a size";
                else if (std::isnan(n.payload.num)) err = fmt("node %llu: NaN", i);
                break;
            case QUARVO_STRING: {
                const char *s = quarvo_get_str(v);
                if (quarvo_str_len(v) != size) err = "quarvo_str_len disagrees with the tag";
                else if (!s) err = "string without bytes";
                else if (!valid_utf8((const unsigned char *)s, size)) err = fmt("node %llu: invalid UTF-8", i);
                break;
            }
            }
            return;
        }

        // A container: the children lie from i + 1 to next, linked by next.
        if (n.payload.first_child != i + 1) {
            err = fmt("container %llu: first_child %llu", i, n.payload.first_child);
            return;
        }
        if (quarvo_size(v) != size) {
            err = "quarvo_size disagrees with the tag";
            return;
        }
        const bool is_object = kind == QUARVO_OBJECT;
        quarvo_iter_t it = quarvo_iter_init(v);
        if (it.valid || it.is_object != is_object) {
            err = "fresh iterator in the wrong mode";
            return;
        }
        uint32_t expect = i + 1; // where the next child subtree must start
        uint32_t count = 0;
        std::unordered_map<std::string_view, uint32_t> first; // key -> its first value
        while (quarvo_iter_next(&it)) {
            if (!it.valid) {
                err = "iterator step not marked valid";
                return;
            }
            if (expect >= n.next) {
                err = fmt("container %llu: more children than fit before next %llu", i, n.next);
                return;
            }
            uint32_t value_index = expect;
            std::string child_path;
            bool child_ok = path_ok;
            bool first_occurrence = true;
            if (is_object) {
                if (!same(it.key, expect)) {
                    err = fmt("object %llu: key handle %llu, expected %llu", i, it.key.index, expect);
                    return;
                }
                const quarvo_node_t &k = node(expect);
                if ((k.tag & 0xFF) != QUARVO_STRING || k.next != expect + 1) {
                    err = fmt("object %llu: child %llu is no key", i, expect);
                    return;
                }
                visited_++;
                std::string_view key(k.payload.str, k.tag >> 8);
                if (!valid_utf8((const unsigned char *)key.data(), key.size())) {
                    err = fmt("key %llu: invalid UTF-8", expect);
                    return;
                }
                value_index = expect + 1;
                auto [at, inserted] = first.emplace(key, value_index);
                first_occurrence = inserted;
                const bool has_nul = key.find('\0') != std::string_view::npos;
                child_ok = path_ok && first_occurrence && !has_nul && depth < kPathDepth &&
                           (count < kLookupBudget || count + 1 == size);
                child_path = path + "/" + escape(key);
                if (count < kLookupBudget || count + 1 == size) {
                    // Member lookup finds the first member with this key.
                    quarvo_value_t got = quarvo_obj_get(v, key.data(), key.size());
                    if (!same(got, at->second)) {
                        err = fmt("object %llu: lookup of key %llu does not find its first member", i, expect);
                        return;
                    }
                    if (!has_nul) {
                        quarvo_value_t p = quarvo_pointer_get(v, ("/" + escape(key)).c_str());
                        if (!same(p, got.index) || p.doc != got.doc) {
                            err = fmt("object %llu: pointer and lookup disagree for key %llu", i, expect);
                            return;
                        }
                    }
                }
            } else {
                if (it.key.doc != nullptr) {
                    err = "array iterator carries a key";
                    return;
                }
                child_ok = path_ok && depth < kPathDepth && (count < kLookupBudget || count + 1 == size);
                child_path = path + "/" + std::to_string(count);
                if (count < kLookupBudget || count + 1 == size) {
                    if (!same(quarvo_arr_get(v, count), expect)) {
                        err = fmt("array %llu: element %llu lookup wrong", i, count);
                        return;
                    }
                }
            }
            if (!same(it.value, value_index)) {
                err = fmt("container %llu: value handle %llu, expected %llu", i, it.value.index, value_index);
                return;
            }
            if (!child_ok) child_path.clear();
            walk(it.value, child_path, child_ok, depth + 1, err);
            if (!err.empty()) return;
            expect = node(value_index).next;
            count++;
        }
        if (it.valid || quarvo_iter_next(&it)) {
            err = "iterator does not stay finished";
            return;
        }
        if (count != size) {
            err = fmt("container %llu: size %llu but %llu children", i, size, count);
            return;
        }
        if (expect != n.next) {
            err = fmt("container %llu: children end at %llu, next is %llu", i, expect, n.next);
            return;
        }
        if (!is_object) {
            if (quarvo_arr_get(v, size).doc || quarvo_arr_get(v, UINT64_MAX).doc) {
                err = "element lookup past the end found something";
                return;
            }
            if (quarvo_pointer_get(v, ("/" + std::to_string(size)).c_str()).doc ||
                quarvo_pointer_get(v, "/-").doc) {
                err = "pointer past the end of an array resolved";
                return;
            }
        } else if (quarvo_arr_get(v, 0).doc) {
            err = "element lookup on an object found something";
        }
    }

    const quarvo_doc_t *doc_;
    uint64_t visited_ = 0;
};

// The full check of one parse of data[0, size).
inline std::string check_document(const quarvo_doc_t *doc, const char *data, size_t size) {
    if (!doc) return "quarvo_parse returned NULL";
    if (!doc->valid) return check_failure(doc, data, size);
    return Walker(doc).run_document(data, size);
}

} // namespace qcheck
