/*
 * The document holder and its two loaders, plus the Document properties.
 */
#include "interp_compat.h" /* first: see there */

#include "document.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "errors.h"
#include "value.h"

namespace py = pybind11;

/*==============================================================================
 * parse
 *============================================================================*/

std::shared_ptr<PyDocument> quarvo_py_parse(QuarvoInput text) {
    /* The holder keeps the input: the str or bytes object itself, or the
     * one copy of a bytearray's bytes. From here on that buffer stays put,
     * so the core may point into it. */
    std::shared_ptr<PyDocument> holder;
    if (text.owner) {
        holder = std::make_shared<PyDocument>(nullptr, true, std::string(), std::move(text.owner));
        holder->doc = quarvo_parse(text.data, text.size);
    } else {
        holder = std::make_shared<PyDocument>(nullptr, true, std::move(text.copy));
        holder->doc = quarvo_parse(holder->text.data(), holder->text.size());
    }
    if (holder->doc == nullptr) {
        throw std::runtime_error("failed to allocate document");
    }
    return holder;
}

/*==============================================================================
 * read_file
 *============================================================================*/

namespace {

/* Read the whole file into one heap buffer with a NUL after its bytes and
 * parse it there; the document then owns the buffer. Null on any failure,
 * with nothing left open or allocated. */
quarvo_doc_t *load_file(const std::string &path) {
    /* The C library sees the path only up to its first NUL, so such a path
     * would open some other file: refuse it, as the OS-level open would. */
    if (path.find('\0') != std::string::npos) {
        return nullptr;
    }
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return nullptr;
    }
    /* A directory opens for reading on Linux, but it has no bytes to read:
     * its seek end is meaningless (huge or zero) and a read fails. */
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    if (std::fseek(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return nullptr;
    }
    long size = std::ftell(file);
    /* size + 1 must not overflow the allocation size either. */
    if (size < 0 || static_cast<unsigned long>(size) >= SIZE_MAX ||
        std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    size_t length = static_cast<size_t>(size);
    char *buffer = static_cast<char *>(std::malloc(length + 1));
    if (buffer == nullptr) {
        std::fclose(file);
        return nullptr;
    }
    size_t got = std::fread(buffer, 1, length, file);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (got < length || failed) {
        std::free(buffer);
        return nullptr;
    }
    buffer[length] = '\0';
    quarvo_doc_t *doc = quarvo_parse(buffer, length);
    if (doc == nullptr) {
        std::free(buffer);
        return nullptr;
    }
    /* The one change the core allows after a parse: hand it the buffer that
     * its string nodes point into, so it lives exactly as long as they do. */
    doc->owned_buffer = buffer;
    doc->input = buffer;
    return doc;
}

} // namespace

std::shared_ptr<PyDocument> quarvo_py_read_file(const std::string &path) {
    quarvo_doc_t *doc = load_file(path);
    if (doc == nullptr) {
        quarvo_py_raise(PyExc_RuntimeError, "failed to read or parse file: ", path, "");
    }
    try {
        return std::make_shared<PyDocument>(doc, true, std::string());
    } catch (...) {
        quarvo_doc_free(doc);
        throw;
    }
}

/*==============================================================================
 * Elements by position
 *============================================================================*/

namespace {

/* Positions below this are reached by walking from the first element: a
 * table would cost more than the walk for a read near the front. */
constexpr uint32_t element_walk_limit = 8;

uint32_t walk_to_element(const quarvo_node_t *nodes, uint32_t first, uint32_t position) {
    uint32_t e = first;
    for (uint32_t p = 0; p < position; p++) {
        e = nodes[e].next;
    }
    return e;
}

} // namespace

uint32_t quarvo_py_element(const PyDocument &d, quarvo_value_t arr, uint32_t position) {
    const quarvo_node_t *nodes = arr.doc->nodes;
    const quarvo_node_t &node = nodes[arr.index];
    uint32_t first = node.payload.first_child;
    uint32_t size = node.tag >> 8;
    /* Every element a scalar: one node each, so the subtree's length says so. */
    if (node.next - first == size) {
        return first + position;
    }
    if (position < element_walk_limit) {
        return walk_to_element(nodes, first, position);
    }
    if (d.last_table != nullptr && d.last_table_array == arr.index) {
        return d.last_table[position];
    }
    const uint32_t *table = nullptr;
    auto found = d.element_tables.find(arr.index);
    if (found != d.element_tables.end()) {
        table = found->second.get();
    } else {
        std::unique_ptr<uint32_t[]> made(new (std::nothrow) uint32_t[size]);
        if (!made) {
            return walk_to_element(nodes, first, position);
        }
        for (uint32_t p = 0, e = first; p < size; p++, e = nodes[e].next) {
            made[p] = e;
        }
        try {
            table = d.element_tables.emplace(arr.index, std::move(made)).first->second.get();
        } catch (const std::bad_alloc &) {
            return walk_to_element(nodes, first, position);
        }
    }
    d.last_table_array = arr.index;
    d.last_table = table;
    return table[position];
}

/*==============================================================================
 * Document properties
 *============================================================================*/

bool quarvo_py_doc_is_valid(const PyDocument &d) {
    return d.doc != nullptr && d.doc->valid != 0;
}

const char *quarvo_py_doc_error(const PyDocument &d) {
    return d.doc != nullptr ? quarvo_error_string(d.doc->error) : "empty document";
}

uint64_t quarvo_py_doc_error_offset(const PyDocument &d) {
    return d.doc != nullptr ? d.doc->error_offset : 0;
}

namespace {

/* The root handle of a valid document; the null handle, with the Python
 * exception set, for one that is not valid. */
quarvo_value_t valid_root(const PyDocument &d) {
    if (d.doc == nullptr || d.doc->valid == 0) {
        PyErr_SetString(PyExc_RuntimeError, "invalid document");
        return quarvo_null_handle();
    }
    return d.doc->root;
}

} // namespace

PyValue quarvo_py_doc_root(py::object self) {
    quarvo_value_t root = valid_root(self.cast<const PyDocument &>());
    if (root.doc == nullptr) {
        throw py::error_already_set();
    }
    return PyValue{std::move(self), root};
}

PyObject *quarvo_py_document_root(PyObject *self) {
    quarvo_value_t root = valid_root(quarvo_py_document_of(self));
    return root.doc != nullptr ? quarvo_py_new_value(self, root) : nullptr;
}
