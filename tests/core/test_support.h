// Helpers shared by the core tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarvo_internal.h"

// A parsed document that frees itself.
struct DocDeleter {
    void operator()(quarvo_doc_t *d) const { quarvo_doc_free(d); }
};
using DocPtr = std::unique_ptr<quarvo_doc_t, DocDeleter>;

inline DocPtr parse(std::string_view text) { return DocPtr(quarvo_parse(text.data(), text.size())); }

// Folder of the shared corpus and conformance files: $QUARVO_DATA_DIR, else
// the default the build was configured with.
inline std::string data_dir() {
    if (const char *env = std::getenv("QUARVO_DATA_DIR"); env && *env) return env;
#ifdef QUARVO_DATA_DIR_DEFAULT
    return QUARVO_DATA_DIR_DEFAULT;
#else
    return "../shared/data";
#endif
}

// The whole of a file, as bytes.
inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The corpus files present under data_dir()/corpus, as name and bytes;
// empty when none is (a clone without the shared data).
inline std::vector<std::pair<std::string, std::string>> corpus_files() {
    const std::filesystem::path dir = std::filesystem::path(data_dir()) / "corpus";
    std::vector<std::pair<std::string, std::string>> files;
    for (const char *name : {"twitter.json", "citm_catalog.json", "canada.json"})
        if (std::filesystem::exists(dir / name)) files.emplace_back(name, read_file(dir / name));
    return files;
}

// Every .json file under data_dir()/conformance; empty when it is absent.
inline std::vector<std::filesystem::path> conformance_files() {
    const std::filesystem::path dir = std::filesystem::path(data_dir()) / "conformance";
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(dir)) return files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    return files;
}

// Bytes as hexadecimal pairs, for failure messages.
inline std::string hex(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// The printable form of an input for a failure message: its first 300
// bytes, others than printable ASCII as \xNN.
inline std::string shown(std::string_view text) {
    std::string s;
    for (unsigned char c : text.substr(0, 300)) {
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        }
    }
    return text.size() > 300 ? s + "..." : s;
}

// Every node of a document, one line each: kind, size, next, payload (a
// string's bytes, a number's bits).
inline std::vector<std::string> node_lines(const quarvo_doc_t *doc) {
    std::vector<std::string> lines;
    for (uint64_t k = 0; k < doc->node_count; k++) {
        const quarvo_node_t &n = doc->nodes[k];
        std::ostringstream line;
        line << (n.tag & 0xFF) << ' ' << (n.tag >> 8) << ' ' << n.next << ' ';
        switch (n.tag & 0xFF) {
        case QUARVO_STRING: line << std::string(n.payload.str, n.tag >> 8); break;
        case QUARVO_NULL: break; // the payload is left as it was
        case QUARVO_BOOL: line << int(n.payload.boolean); break;
        case QUARVO_NUMBER: line << n.payload.bits; break;
        default: line << n.payload.first_child; break;
        }
        lines.push_back(line.str());
    }
    return lines;
}

// Allocator hooks that record every request and can be told to fail the
// k-th one (counting from 1; 0 never fails).
struct AllocLog {
    struct Event {
        char what; // 'a' allocate, 'r' reallocate
        size_t size;
    };
    std::vector<Event> events;
    size_t fail_at = 0;
    size_t calls = 0;
    size_t live = 0;

    static void *allocate(size_t size, void *user) {
        auto *log = static_cast<AllocLog *>(user);
        log->events.push_back({'a', size});
        if (++log->calls == log->fail_at) return nullptr;
        void *p = std::malloc(size);
        if (p) log->live++;
        return p;
    }
    static void *reallocate(void *ptr, size_t size, void *user) {
        auto *log = static_cast<AllocLog *>(user);
        log->events.push_back({'r', size});
        if (++log->calls == log->fail_at) return nullptr;
        void *p = std::realloc(ptr, size);
        if (p && !ptr) log->live++;
        return p;
    }
    static void release(void *ptr, void *user) {
        auto *log = static_cast<AllocLog *>(user);
        if (ptr) log->live--;
        std::free(ptr);
    }
    quarvo_alloc_t hooks() { return {allocate, reallocate, release, this}; }
};
