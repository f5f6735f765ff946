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
#include "instances.h"
#include "value.h"

namespace py = pybind11;

/*==============================================================================
 * parse
 *============================================================================*/

PyObject *quarvo_py_parse_in_place(PyObject *owner, const char *data, size_t size) {
    try {
        std::shared_ptr<PyDocument> holder =
            quarvo_py_new_holder(nullptr, std::string(), py::reinterpret_borrow<py::object>(owner));
        holder->doc = quarvo_parse(data, size);
        if (holder->doc == nullptr) {
            PyErr_SetString(PyExc_RuntimeError, "failed to allocate document");
            return nullptr;
        }
        return quarvo_py::make_held_instance<PyDocument>(quarvo_py_classes.document, std::move(holder));
    } catch (...) {
        py::detail::try_translate_exceptions();
        return nullptr;
    }
}

std::shared_ptr<PyDocument> quarvo_py_parse(QuarvoInput text) {
    /* The holder keeps the input: the str or bytes object itself, or the
     * one copy of a bytearray's bytes. From here on that buffer stays put,
     * so the core may point into it. */
    std::shared_ptr<PyDocument> holder;
    if (text.owner) {
        holder = quarvo_py_new_holder(nullptr, std::string(), std::move(text.owner));
        holder->doc = quarvo_parse(text.data, text.size);
    } else {
        holder = quarvo_py_new_holder(nullptr, std::move(text.copy));
        holder->doc = quarvo_parse(holder->text.data(), holder->text.size());
    }
    if (holder->doc == nullptr) {
        throw std::runtime_error("failed to allocate document");
    }
    return holder;
}

py::handle py::detail::type_caster<std::shared_ptr<PyDocument>>::cast(
    const std::shared_ptr<PyDocument> &src, py::return_value_policy, py::handle) {
    PyObject *made = quarvo_py::make_held_instance<PyDocument>(quarvo_py_classes.document, src);
    if (made == nullptr) {
        throw py::error_already_set();
    }
    return made;
}

/*==============================================================================
 * read_file
 *============================================================================*/

namespace {

/* Read the whole file into one heap buffer with a NUL after its bytes and
 * parse it there; the document then owns the buffer. Null on any failure,
 * with nothing left open or allocated. */
quarvo_doc_t *load_file(const std::string &path) {
    /* Inputs from this size on are refused by the parser unread; reading a
     * file of unknown size stops there, as that much settles the outcome. */
    constexpr size_t input_limit = size_t{1} << 32;
    /* The first buffer for a file of unknown size. */
    constexpr size_t first_capacity = 64 * 1024;

    /* A regular file that states its size: one read into one buffer with
     * room for a NUL after its bytes. Null on any failure, nothing kept. */
    auto read_sized = [](FILE *file, size_t *length) -> char * {
        if (std::fseek(file, 0, SEEK_END) != 0) {
            return nullptr;
        }
        long size = std::ftell(file);
        /* size + 1 must not overflow the allocation size either. */
        if (size < 0 || static_cast<unsigned long>(size) >= SIZE_MAX ||
            std::fseek(file, 0, SEEK_SET) != 0) {
            return nullptr;
        }
        size_t wanted = static_cast<size_t>(size);
        char *buffer = static_cast<char *>(std::malloc(wanted + 1));
        if (buffer == nullptr) {
            return nullptr;
        }
        size_t got = std::fread(buffer, 1, wanted, file);
        if (got < wanted || std::ferror(file) != 0) {
            std::free(buffer);
            return nullptr;
        }
        *length = wanted;
        return buffer;
    };

    /* A file whose size is not known before reading -- a pipe or FIFO, a
     * terminal, a pseudo-file (procfs, some FUSE mounts) that reports size 0
     * and still has content -- read to its end. The buffer doubles as it
     * fills and stops growing at the parser's limit; room for a NUL is kept
     * after the bytes. Null on a read or allocation failure, nothing kept. */
    auto read_to_end = [&](FILE *file, size_t *length) -> char * {
        size_t capacity = first_capacity;
        size_t used = 0;
        char *buffer = static_cast<char *>(std::malloc(capacity));
        if (buffer == nullptr) {
            return nullptr;
        }
        for (;;) {
            if (used + 1 == capacity) {
                if (used >= input_limit) {
                    break; /* the parser refuses this much unread */
                }
                size_t grown = capacity - 1 > input_limit / 2 ? input_limit + 1 : capacity * 2;
                char *bigger = static_cast<char *>(std::realloc(buffer, grown));
                if (bigger == nullptr) {
                    std::free(buffer);
                    return nullptr;
                }
                buffer = bigger;
                capacity = grown;
            }
            size_t got = std::fread(buffer + used, 1, capacity - 1 - used, file);
            used += got;
            if (std::ferror(file) != 0) {
                std::free(buffer);
                return nullptr;
            }
            if (got == 0 || std::feof(file) != 0) {
                break;
            }
        }
        *length = used;
        return buffer;
    };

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
    /* A regular file that states its size is read in one go; anything else
     * is read until it ends. An empty regular file takes the second way
     * and reads as empty. */
    size_t length = 0;
    char *buffer = S_ISREG(info.st_mode) && info.st_size > 0 ? read_sized(file, &length)
                                                              : read_to_end(file, &length);
    std::fclose(file);
    if (buffer == nullptr) {
        return nullptr;
    }
    buffer[length] = '\0';
    quarvo_doc_t *doc = quarvo_parse(buffer, length);
    if (doc == nullptr) {
        std::free(buffer);
        return nullptr;
    }
    /* The one change the core allows after a parse: hand it the buffer that
     * its string nodes point into (its input already), so it lives exactly
     * as long as they do. */
    doc->owned_buffer = buffer;
    return doc;
}

} // namespace

std::shared_ptr<PyDocument> quarvo_py_read_file(const std::string &path) {
    quarvo_doc_t *doc = load_file(path);
    if (doc == nullptr) {
        quarvo_py_raise(PyExc_RuntimeError, "failed to read or parse file: ", path, "");
    }
    try {
        return quarvo_py_new_holder(doc, std::string());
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
    PyDocument::ElementTables::iterator found;
    if (d.element_tables && (found = d.element_tables->find(arr.index)) != d.element_tables->end()) {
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
            if (!d.element_tables) {
                d.element_tables = std::make_unique<PyDocument::ElementTables>();
            }
            table = d.element_tables->emplace(arr.index, std::move(made)).first->second.get();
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
    return d.doc->valid != 0;
}

const char *quarvo_py_doc_error(const PyDocument &d) {
    return quarvo_error_string(d.doc->error);
}

uint64_t quarvo_py_doc_error_offset(const PyDocument &d) {
    return d.doc->error_offset;
}

namespace {

/* The root handle of a valid document; the null handle, with the Python
 * exception set, for one that is not valid. */
quarvo_value_t valid_root(const PyDocument &d) {
    if (d.doc->valid == 0) {
        PyErr_SetString(PyExc_RuntimeError, "invalid document");
        return quarvo_null_handle();
    }
    return d.doc->root;
}

} // namespace

PyValue quarvo_py_doc_root(py::object self) {
    /* The getter takes the object itself, which the library hands over
     * unchecked: anything else gets the interpreter's TypeError for a
     * descriptor applied to the wrong object, as every other getter's
     * argument check gives a TypeError. */
    if (!PyObject_TypeCheck(self.ptr(), quarvo_py_classes.document)) {
        throw py::type_error(std::string("descriptor 'root' for 'quarvo.Document' objects doesn't apply to a '") +
                             Py_TYPE(self.ptr())->tp_name + "' object");
    }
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
