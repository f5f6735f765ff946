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
#include <unordered_map>
#include <utility>

#include "quarvo.h"

struct PyValue;

/* The allocator of the blocks that hold a PyDocument and its shared
 * pointer's count (quarvo_py_new_holder): released blocks are kept, up to
 * 64 of each size, and handed out again, which spares the C library's
 * allocator a round per parse of a small message. Used only with the
 * interpreter lock held, as every holder is made and released with it. */
template <typename T> struct HolderAllocator {
    using value_type = T;
    HolderAllocator() noexcept = default;
    template <typename U> HolderAllocator(const HolderAllocator<U> &) noexcept {}

    T *allocate(std::size_t n) {
        if (n == 1 && count > 0) {
            return static_cast<T *>(kept[--count]);
        }
        return static_cast<T *>(::operator new(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept {
        if (n == 1 && count < capacity) {
            kept[count++] = p;
        } else {
            ::operator delete(p);
        }
    }
    template <typename U> bool operator==(const HolderAllocator<U> &) const noexcept { return true; }

private:
    static constexpr int capacity = 64;
    static inline void *kept[capacity];
    static inline int count = 0;
};

/* Lives inside a std::shared_ptr made by quarvo_py_new_holder and never moves
 * afterwards: a short input can sit in the small-string storage of `text`,
 * i.e. inside this very object, and the core document points at it. Hence
 * neither copyable nor movable. */
struct PyDocument {
    quarvo_doc_t *doc;   /* the core document, released with it; null only
                            while a loader builds this */
    std::string text;    /* parse of a bytearray: the copy the core parsed; empty
                            otherwise (see input_owner; read_file's buffer
                            belongs to the core document) */
    pybind11::object input_owner; /* parse of a str or bytes: that object, whose
                                      buffer the core parsed in place */

    /* Where each element of an array of containers begins, for the arrays
     * read by position so far (keyed by the array's node): made once, on the
     * first read past the first few elements, and kept while the document
     * lives, so that reading such an array by position, in any order, costs
     * constant time per element. 4 bytes per element of each such array.
     * The map itself is made with the first table: most documents (a small
     * message parsed, read and dropped) never need one, and an empty map
     * still costs its making and its release. Only ever touched under the
     * interpreter lock. */
    using ElementTables = std::unordered_map<uint32_t, std::unique_ptr<uint32_t[]>>;
    mutable std::unique_ptr<ElementTables> element_tables;
    mutable uint32_t last_table_array = 0;          /* the array last looked up */
    mutable const uint32_t *last_table = nullptr;   /* its table; null: none yet */

    PyDocument(quarvo_doc_t *d, std::string &&t, pybind11::object owner = pybind11::object()) noexcept
        : doc(d), text(std::move(t)), input_owner(std::move(owner)) {}
    PyDocument(const PyDocument &) = delete;
    PyDocument &operator=(const PyDocument &) = delete;
    PyDocument(PyDocument &&) = delete;
    PyDocument &operator=(PyDocument &&) = delete;

    /* The core document goes first, then the input it pointed into. Runs
     * with the interpreter lock held: only the Document object's release
     * and a failing loader destroy a holder. */
    ~PyDocument() { quarvo_doc_free(doc); /* does nothing for null */ }
};

/* The text argument of parse. A str's UTF-8 form and a bytes object's
 * bytes are read where they are: both objects are immutable, the str keeps
 * its UTF-8 form as long as it lives (with the NUL after it), and owner
 * keeps the object alive. A bytearray may change after the call, so its
 * bytes are copied. So is an instance of a subclass of str or bytes: it
 * can hold references (in its attributes) to Values of the very Document
 * that would hold it, a cycle that would keep both alive for good, as the
 * Document takes no part in cycle collection. */
struct QuarvoInput {
    pybind11::object owner; /* the str or bytes read in place; none for a copy */
    const char *data = nullptr;
    size_t size = 0;
    std::string copy;       /* a bytearray's bytes */
};

namespace pybind11 {
namespace detail {

/* Accepts exactly what the binding library's std::string conversion
 * accepts -- a str that encodes to UTF-8 (not one with a lone surrogate),
 * bytes, a bytearray -- and renders as "str" in generated signatures, as
 * that conversion does; an argument it refuses leaves the call to the
 * library's TypeError for incompatible arguments. */
template <> struct type_caster<QuarvoInput> {
    PYBIND11_TYPE_CASTER(QuarvoInput, const_name(PYBIND11_STRING_NAME));

    bool load(handle src, bool) {
        PyObject *o = src.ptr();
        if (o == nullptr) {
            return false;
        }
        if (PyUnicode_Check(o)) {
            Py_ssize_t size = -1;
            const char *p = PyUnicode_AsUTF8AndSize(o, &size);
            if (p == nullptr) {
                PyErr_Clear();
                return false;
            }
            return PyUnicode_CheckExact(o) ? keep(src, p, size) : copy(p, size);
        }
        if (PyBytes_Check(o)) {
            const char *p = PyBytes_AS_STRING(o);
            Py_ssize_t size = PyBytes_GET_SIZE(o);
            return PyBytes_CheckExact(o) ? keep(src, p, size) : copy(p, size);
        }
        if (PyByteArray_Check(o)) {
            return copy(PyByteArray_AS_STRING(o), PyByteArray_GET_SIZE(o));
        }
        return false;
    }

  private:
    bool keep(handle src, const char *p, Py_ssize_t size) {
        value.owner = reinterpret_borrow<object>(src);
        value.data = p;
        value.size = static_cast<size_t>(size);
        value.copy.clear();
        return true;
    }
    bool copy(const char *p, Py_ssize_t size) {
        value.owner = object();
        value.copy.assign(p, static_cast<size_t>(size));
        value.data = nullptr;
        value.size = value.copy.size();
        return true;
    }
};

/* A Document returned by a registered function (read_file) becomes a
 * Python object the way parse makes one (instances.h), not by the
 * library's general cast: that one follows a null pointer when the
 * interpreter cannot allocate the instance. */
template <>
class type_caster<std::shared_ptr<PyDocument>>
    : public copyable_holder_caster<PyDocument, std::shared_ptr<PyDocument>> {
public:
    static handle cast(const std::shared_ptr<PyDocument> &src, return_value_policy, handle);
};

} // namespace detail
} // namespace pybind11

/* A new holder of a PyDocument built from args. */
template <typename... A> std::shared_ptr<PyDocument> quarvo_py_new_holder(A &&...args) {
    return std::allocate_shared<PyDocument>(HolderAllocator<PyDocument>(), std::forward<A>(args)...);
}

/* Parse the text. A syntax error gives an invalid document, not an
 * exception; only a failed allocation of the core document raises. */
std::shared_ptr<PyDocument> quarvo_py_parse(QuarvoInput text);

/* The same for the bytes of an exact str (its UTF-8 form) or bytes object,
 * `owner`, read where they are: a new Document object, or null with the
 * Python exception set. The way of a parse of a small message, which pays
 * for every step around the core's parse. */
PyObject *quarvo_py_parse_in_place(PyObject *owner, const char *data, size_t size);

/* Read the file named by `path` whole and parse it in place. Any failure to
 * open, size, allocate or read raises RuntimeError naming the path. */
std::shared_ptr<PyDocument> quarvo_py_read_file(const std::string &path);

/* The node of element `position` of the array `arr` of this document;
 * position must be below the array's size. Constant time: an array of
 * scalars holds one node per element, and any other array gets its table
 * of element positions on the first read past its first few elements (a
 * walk from the first element when memory for the table runs out). */
uint32_t quarvo_py_element(const PyDocument &d, quarvo_value_t arr, uint32_t position);

/* The PyDocument inside a Python Document object (the object a Value's
 * owner refers to). */
inline const PyDocument &quarvo_py_document_of(PyObject *document) {
    auto *inst = reinterpret_cast<pybind11::detail::instance *>(document);
    return *static_cast<const PyDocument *>(inst->simple_value_holder[0]);
}

/* Document properties. */
bool quarvo_py_doc_is_valid(const PyDocument &d);
const char *quarvo_py_doc_error(const PyDocument &d);
uint64_t quarvo_py_doc_error_offset(const PyDocument &d);
/* Takes the Python Document object itself: the Value keeps a reference to it. */
PyValue quarvo_py_doc_root(pybind11::object self);
/* The same as a new Value object; null with RuntimeError "invalid document"
 * set for a document that is not valid. */
PyObject *quarvo_py_document_root(PyObject *self);

#endif /* QUARVO_PY_DOCUMENT_H */
