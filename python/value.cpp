/*
 * The Value methods. Each tests the node's kind before any lookup or bounds
 * test, so misuse is reported the same way whatever the argument.
 */
#include "interp_compat.h" /* first: see there */

#include "value.h"

#include <stdexcept>

#include "errors.h"

namespace py = pybind11;

namespace {

/* A string node's bytes as a new str. String nodes hold valid UTF-8 only,
 * so the strict decode cannot fail for a document the core accepted. */
PyObject *decode_string_node(quarvo_value_t s) {
    return PyUnicode_DecodeUTF8(quarvo_get_str(s), static_cast<Py_ssize_t>(quarvo_str_len(s)),
                                nullptr);
}

void require_object(const PyValue &v) {
    if (quarvo_type(v.handle) != QUARVO_OBJECT) {
        throw std::runtime_error("value is not an object");
    }
}

void require_array(const PyValue &v) {
    if (quarvo_type(v.handle) != QUARVO_ARRAY) {
        throw std::runtime_error("value is not an array");
    }
}

void require_number(const PyValue &v) {
    if (quarvo_type(v.handle) != QUARVO_NUMBER) {
        throw std::runtime_error("value is not a number");
    }
}

} // namespace

/*==============================================================================
 * Scalars
 *============================================================================*/

bool PyValue::get_bool() const {
    if (quarvo_type(handle) != QUARVO_BOOL) {
        throw std::runtime_error("value is not a boolean");
    }
    return quarvo_get_bool(handle);
}

double PyValue::get_num() const {
    require_number(*this);
    return quarvo_get_num(handle);
}

py::int_ PyValue::get_int() const {
    require_number(*this);
    /* Truncates toward zero and yields the exact integer at any magnitude;
     * infinity raises OverflowError. JSON has no NaN, so it never gets here. */
    PyObject *result = PyLong_FromDouble(quarvo_get_num(handle));
    if (result == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::int_>(result);
}

py::str PyValue::get_str() const {
    if (quarvo_type(handle) != QUARVO_STRING) {
        throw std::runtime_error("value is not a string");
    }
    PyObject *result = decode_string_node(handle);
    if (result == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(result);
}

/*==============================================================================
 * Navigation
 *============================================================================*/

PyValue PyValue::get(const std::string &key) const {
    require_object(*this);
    quarvo_value_t found = quarvo_obj_get(handle, key.data(), key.size());
    if (found.doc == nullptr) {
        quarvo_py_raise(PyExc_KeyError, "key '", key, "' not found");
    }
    return derive(found);
}

PyValue PyValue::get_index(uint64_t position) const {
    require_array(*this);
    if (position >= quarvo_size(handle)) {
        throw py::index_error("index out of range");
    }
    return derive(quarvo_arr_get(handle, position));
}

PyValue PyValue::pointer(const std::string &path) const {
    /* The core reads the path up to its first NUL; the message still shows
     * everything the caller passed. */
    quarvo_value_t found = quarvo_pointer_get(handle, path.c_str());
    if (found.doc == nullptr) {
        quarvo_py_raise(PyExc_RuntimeError, "json pointer '", path, "' could not be resolved");
    }
    return derive(found);
}

PyValue quarvo_py_value_getitem_key(const PyValue &v, const std::string &key) {
    return v.get(key);
}

PyValue quarvo_py_value_getitem_index(const PyValue &v, uint64_t position) {
    return v.get_index(position);
}

bool quarvo_py_value_contains(const PyValue &v, const std::string &key) {
    /* Not an object means no member: False, never an exception. */
    return quarvo_obj_get(v.handle, key.data(), key.size()).doc != nullptr;
}

/*==============================================================================
 * Listings
 *============================================================================*/

py::typing::List<py::str> quarvo_py_value_keys(const PyValue &v) {
    require_object(v);
    auto out = py::reinterpret_steal<py::typing::List<py::str>>(
        PyList_New(static_cast<Py_ssize_t>(quarvo_size(v.handle))));
    if (!out) {
        throw py::error_already_set();
    }
    quarvo_iter_t it = quarvo_iter_init(v.handle);
    for (Py_ssize_t i = 0; quarvo_iter_next(&it); i++) {
        PyObject *key = decode_string_node(it.key);
        if (key == nullptr) {
            throw py::error_already_set();
        }
        PyList_SET_ITEM(out.ptr(), i, key);
    }
    return out;
}

std::vector<PyValue> quarvo_py_value_values(const PyValue &v) {
    std::vector<PyValue> out;
    out.reserve(quarvo_size(v.handle));
    quarvo_iter_t it = quarvo_iter_init(v.handle);
    while (quarvo_iter_next(&it)) {
        out.push_back(v.derive(it.value));
    }
    return out;
}

py::typing::List<py::typing::Tuple<py::str, PyValue>> quarvo_py_value_items(const PyValue &v) {
    require_object(v);
    auto out = py::reinterpret_steal<py::typing::List<py::typing::Tuple<py::str, PyValue>>>(
        PyList_New(static_cast<Py_ssize_t>(quarvo_size(v.handle))));
    if (!out) {
        throw py::error_already_set();
    }
    quarvo_iter_t it = quarvo_iter_init(v.handle);
    for (Py_ssize_t i = 0; quarvo_iter_next(&it); i++) {
        auto key = py::reinterpret_steal<py::object>(decode_string_node(it.key));
        if (!key) {
            throw py::error_already_set();
        }
        py::object value = py::cast(v.derive(it.value));
        PyObject *pair = PyTuple_New(2);
        if (pair == nullptr) {
            throw py::error_already_set();
        }
        PyTuple_SET_ITEM(pair, 0, key.release().ptr());
        PyTuple_SET_ITEM(pair, 1, value.release().ptr());
        PyList_SET_ITEM(out.ptr(), i, pair);
    }
    return out;
}
