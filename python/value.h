/*
 * PyValue: one node of a parsed document as Python sees it. It holds a
 * counted reference to the Python Document object the node belongs to, which
 * keeps the core document and its input bytes alive, plus the core handle.
 * Node content becomes a Python object only when a method asks for it.
 *
 * Every operation is written once, below, as a function that returns a new
 * Python object (or a handle) and sets the Python exception on failure. The
 * registered methods call these, and so do the direct entry points of
 * slots.cpp, which skip the binding library's argument dispatch on the
 * common calls.
 */
#ifndef QUARVO_PY_VALUE_H
#define QUARVO_PY_VALUE_H

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstdint>
#include <string>

#include "quarvo.h"

struct PyValue {
    pybind11::object owner; /* the Python Document object the handle came from */
    quarvo_value_t handle;  /* never the null handle once it reaches Python */

    /* The kind of the node. */
    quarvo_type_t type() const { return quarvo_type(handle); }
    bool is_null() const { return quarvo_is_null(handle); }

    pybind11::bool_ get_bool() const;
    pybind11::float_ get_num() const;
    /* The number truncated toward zero, as an exact Python int of any size. */
    pybind11::int_ get_int() const;
    /* The string's UTF-8 bytes decoded straight into a new str. */
    pybind11::str get_str() const;
    /* Member or element count; 0 for scalars. */
    uint64_t size() const { return quarvo_size(handle); }

    PyValue get(const std::string &key) const;
    PyValue get_index(uint64_t position) const;
    PyValue pointer(const std::string &path) const;
};

/* The module's classes, recorded once by the module body right after it
 * registers them, and never changed afterwards. */
struct QuarvoPyClasses {
    PyTypeObject *kind = nullptr;     /* Type */
    PyTypeObject *document = nullptr; /* Document */
    PyTypeObject *value = nullptr;    /* Value */
};
extern QuarvoPyClasses quarvo_py_classes;

namespace pybind11 {
namespace detail {

/* A Value returned by a registered function becomes a Python object the
 * way the module makes every Value (instances.h), not by the library's
 * general cast: that one follows a null pointer when the interpreter
 * cannot allocate the instance. Arguments convert, and signatures render,
 * as with the library's own caster. */
template <> class type_caster<PyValue> : public type_caster_base<PyValue> {
public:
    static handle cast(const PyValue &src, return_value_policy, handle);
};

} // namespace detail
} // namespace pybind11

/*------------------------------------------------------------------------------
 * The operations. New references; null (or the null handle) with the Python
 * exception set on failure.
 *----------------------------------------------------------------------------*/

/* A new Value for node `handle` of the Document object `owner`. */
PyObject *quarvo_py_new_value(PyObject *owner, quarvo_value_t handle);
/* A new Type object (never one of the class's own members) of that kind. */
PyObject *quarvo_py_new_kind(quarvo_type_t kind);

PyObject *quarvo_py_value_bool(const PyValue &v);
PyObject *quarvo_py_value_num(const PyValue &v);
PyObject *quarvo_py_value_int(const PyValue &v);
PyObject *quarvo_py_value_str(const PyValue &v);

/* Member lookup, element lookup and JSON Pointer resolution (the path's
 * bytes must be followed by a NUL; the core reads up to the first one). */
quarvo_value_t quarvo_py_find_key(const PyValue &v, const char *key, size_t length);
quarvo_value_t quarvo_py_find_index(const PyValue &v, uint64_t position);
quarvo_value_t quarvo_py_find_pointer(const PyValue &v, const char *path, size_t length);
/* Whether v is an object with a member of that key; never fails. */
bool quarvo_py_has_key(const PyValue &v, const char *key, size_t length);

PyObject *quarvo_py_value_keys(const PyValue &v);
PyObject *quarvo_py_value_values(const PyValue &v);
PyObject *quarvo_py_value_items(const PyValue &v);

/*------------------------------------------------------------------------------
 * Free functions bound as __getitem__, __contains__, keys, values, items.
 *----------------------------------------------------------------------------*/

PyValue quarvo_py_value_getitem_key(const PyValue &v, const std::string &key);
PyValue quarvo_py_value_getitem_index(const PyValue &v, uint64_t position);
bool quarvo_py_value_contains(const PyValue &v, const std::string &key);
pybind11::typing::List<pybind11::str> quarvo_py_value_keys_list(const PyValue &v);
pybind11::typing::List<PyValue> quarvo_py_value_values_list(const PyValue &v);
pybind11::typing::List<pybind11::typing::Tuple<pybind11::str, PyValue>>
quarvo_py_value_items_list(const PyValue &v);

#endif /* QUARVO_PY_VALUE_H */
