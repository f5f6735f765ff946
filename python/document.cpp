/*
 * The document holder and its two loaders, plus the Document properties.
 */
#include "interp_compat.h" /* first: see there */

#include "document.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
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

PyValue quarvo_py_doc_root(py::object self) {
    const PyDocument &d = self.cast<const PyDocument &>();
    if (d.doc == nullptr || d.doc->valid == 0) {
        throw std::runtime_error("invalid document");
    }
    quarvo_value_t root = d.doc->root;
    return PyValue{std::move(self), root};
}
