/*
 * PyValue: one node of a parsed document as Python sees it. It holds a
 * counted reference to the Python Document object the node belongs to, which
 * keeps the core document and its input bytes alive, plus the core handle.
 * Node content becomes a Python object only when a method asks for it.
 */
#ifndef QUARVO_PY_VALUE_H
#define QUARVO_PY_VALUE_H

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarvo.h"

struct PyValue {
    pybind11::object owner; /* the Python Document object the handle came from */
    quarvo_value_t handle;  /* never the null handle once it reaches Python */

    /* The kind of the node. */
    quarvo_type_t type() const { return quarvo_type(handle); }
    bool is_null() const { return quarvo_is_null(handle); }

    bool get_bool() const;
    double get_num() const;
    /* The number truncated toward zero, as an exact Python int of any size. */
    pybind11::int_ get_int() const;
    /* The string's UTF-8 bytes decoded straight into a new str. */
    pybind11::str get_str() const;
    /* Member or element count; 0 for scalars. */
    uint64_t size() const { return quarvo_size(handle); }

    PyValue get(const std::string &key) const;
    PyValue get_index(uint64_t position) const;
    PyValue pointer(const std::string &path) const;

    /* A new PyValue for another node of the same document. */
    PyValue derive(quarvo_value_t other) const { return PyValue{owner, other}; }
};

/* Free functions bound as __getitem__, __contains__, keys, values, items. */
PyValue quarvo_py_value_getitem_key(const PyValue &v, const std::string &key);
PyValue quarvo_py_value_getitem_index(const PyValue &v, uint64_t position);
bool quarvo_py_value_contains(const PyValue &v, const std::string &key);
pybind11::typing::List<pybind11::str> quarvo_py_value_keys(const PyValue &v);
std::vector<PyValue> quarvo_py_value_values(const PyValue &v);
pybind11::typing::List<pybind11::typing::Tuple<pybind11::str, PyValue>>
quarvo_py_value_items(const PyValue &v);

#endif /* QUARVO_PY_VALUE_H */
