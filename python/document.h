/*
 * PyDocument: the Python side's owner of one parsed document and of the
 * input bytes its uncopied string nodes point into; and the two loaders that
 * make one, parse (from str, bytes or bytearray) and read_file (from a path).
 */
#ifndef QUARVO_PY_DOCUMENT_H
#define QUARVO_PY_DOCUMENT_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "quarvo.h"

struct PyValue;

/* Lives inside a std::shared_ptr made by std::make_shared and never moves
 * afterwards: a short input can sit in the small-string storage of `text`,
 * i.e. inside this very object, and the core document points at it. Hence
 * neither copyable nor movable. */
struct PyDocument {
    quarvo_doc_t *doc;   /* the core document; null only while a loader builds this */
    bool owns_doc;       /* release doc with quarvo_doc_free on destruction */
    std::string text;    /* parse: the bytes the core parsed; read_file: empty,
                            as the file buffer belongs to the core document */

    PyDocument(quarvo_doc_t *d, bool owns, std::string &&t) noexcept
        : doc(d), owns_doc(owns), text(std::move(t)) {}
    PyDocument(const PyDocument &) = delete;
    PyDocument &operator=(const PyDocument &) = delete;
    PyDocument(PyDocument &&) = delete;
    PyDocument &operator=(PyDocument &&) = delete;

    /* The core document goes first, then the text it pointed into. */
    ~PyDocument() {
        if (doc != nullptr && owns_doc) {
            quarvo_doc_free(doc);
        }
    }
};

/* Parse a copy of `text`. A syntax error gives an invalid document, not an
 * exception; only a failed allocation of the core document raises. */
std::shared_ptr<PyDocument> quarvo_py_parse(const std::string &text);

/* Read the file named by `path` whole and parse it in place. Any failure to
 * open, size, allocate or read raises RuntimeError naming the path. */
std::shared_ptr<PyDocument> quarvo_py_read_file(const std::string &path);

/* Document properties. */
bool quarvo_py_doc_is_valid(const PyDocument &d);
const char *quarvo_py_doc_error(const PyDocument &d);
uint64_t quarvo_py_doc_error_offset(const PyDocument &d);
/* Takes the Python Document object itself: the Value keeps a reference to it. */
PyValue quarvo_py_doc_root(pybind11::object self);

#endif /* QUARVO_PY_DOCUMENT_H */
