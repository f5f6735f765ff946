/*
 * The Value operations. Each tests the node's kind before any lookup or
 * bounds test, so misuse is reported the same way whatever the argument.
 */
#include "interp_compat.h" /* first: see there */

#include "value.h"

#include <cstring>

#include "document.h"
#include "errors.h"
#include "instances.h"

namespace py = pybind11;

QuarvoPyClasses quarvo_py_classes;

namespace {

/* A string node's bytes as a new str. String nodes hold valid UTF-8 only,
 * so the strict decode cannot fail for a document the core accepted. */
PyObject *decode_string_node(quarvo_value_t s) {
    const char *text = quarvo_get_str(s);
    const size_t length = quarvo_str_len(s);
    /* Most keys and strings are short and ASCII: such a str is its bytes
     * copied, which takes less than the decoder's call. (The decoder hands
     * back the interpreter's shared str of one character, as before.) */
    if (length > 1 && length <= 64) {
        uint64_t high = 0;
        size_t k = 0;
        for (; k + 8 <= length; k += 8) {
            uint64_t word;
            std::memcpy(&word, text + k, 8);
            high |= word;
        }
        for (; k < length; k++) {
            high |= static_cast<unsigned char>(text[k]);
        }
        if ((high & 0x8080808080808080ull) == 0) {
            PyObject *str = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
            if (str != nullptr) {
                std::memcpy(PyUnicode_1BYTE_DATA(str), text, length);
            }
            return str;
        }
    }
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), nullptr);
}

/* False, with RuntimeError `message` set, when v is not of kind `kind`. */
bool require(const PyValue &v, quarvo_type_t kind, const char *message) {
    if (quarvo_type(v.handle) != kind) {
        PyErr_SetString(PyExc_RuntimeError, message);
        return false;
    }
    return true;
}

bool require_object(const PyValue &v) {
    return require(v, QUARVO_OBJECT, "value is not an object");
}

/* The result of an operation, or the pending Python exception thrown. */
template <typename T> T checked(PyObject *result) {
    if (result == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<T>(result);
}

PyValue checked_value(const PyValue &from, quarvo_value_t found) {
    if (found.doc == nullptr) {
        throw py::error_already_set();
    }
    return PyValue{from.owner, found};
}

} // namespace

/*==============================================================================
 * New objects
 *============================================================================*/

PyObject *quarvo_py_new_value(PyObject *owner, quarvo_value_t handle) {
    return quarvo_py::make_instance<PyValue>(quarvo_py_classes.value,
                                             py::reinterpret_borrow<py::object>(owner), handle);
}

void quarvo_py::forget_kept_instances() {
    FreeInstances<PyValue>::count = 0;
    FreeInstances<quarvo_type_t>::count = 0;
    FreeInstances<PyDocument>::count = 0;
}

PyObject *quarvo_py_new_kind(quarvo_type_t kind) {
    return quarvo_py::make_instance<quarvo_type_t>(quarvo_py_classes.kind, kind);
}

py::handle py::detail::type_caster<PyValue>::cast(const PyValue &src, py::return_value_policy,
                                                  py::handle) {
    PyObject *made = quarvo_py_new_value(src.owner.ptr(), src.handle);
    if (made == nullptr) {
        throw py::error_already_set();
    }
    return made;
}

/*==============================================================================
 * Scalars
 *============================================================================*/

PyObject *quarvo_py_value_bool(const PyValue &v) {
    if (!require(v, QUARVO_BOOL, "value is not a boolean")) {
        return nullptr;
    }
    return PyBool_FromLong(quarvo_get_bool(v.handle));
}

PyObject *quarvo_py_value_num(const PyValue &v) {
    if (!require(v, QUARVO_NUMBER, "value is not a number")) {
        return nullptr;
    }
    return PyFloat_FromDouble(quarvo_get_num(v.handle));
}

PyObject *quarvo_py_value_int(const PyValue &v) {
    if (!require(v, QUARVO_NUMBER, "value is not a number")) {
        return nullptr;
    }
    /* Truncates toward zero and yields the exact integer at any magnitude;
     * infinity raises OverflowError. JSON has no NaN, so it never gets here. */
    return PyLong_FromDouble(quarvo_get_num(v.handle));
}

PyObject *quarvo_py_value_str(const PyValue &v) {
    if (!require(v, QUARVO_STRING, "value is not a string")) {
        return nullptr;
    }
    return decode_string_node(v.handle);
}

py::bool_ PyValue::get_bool() const { return checked<py::bool_>(quarvo_py_value_bool(*this)); }
py::float_ PyValue::get_num() const { return checked<py::float_>(quarvo_py_value_num(*this)); }
py::int_ PyValue::get_int() const { return checked<py::int_>(quarvo_py_value_int(*this)); }
py::str PyValue::get_str() const { return checked<py::str>(quarvo_py_value_str(*this)); }

/*==============================================================================
 * Navigation
 *============================================================================*/

quarvo_value_t quarvo_py_find_key(const PyValue &v, const char *key, size_t length) {
    if (!require_object(v)) {
        return quarvo_null_handle();
    }
    quarvo_value_t found = quarvo_obj_get(v.handle, key, length);
    if (found.doc == nullptr) {
        quarvo_py_set_error(PyExc_KeyError, "key '", std::string_view(key, length), "' not found");
    }
    return found;
}

quarvo_value_t quarvo_py_find_index(const PyValue &v, uint64_t position) {
    if (!require(v, QUARVO_ARRAY, "value is not an array")) {
        return quarvo_null_handle();
    }
    if (position >= quarvo_size(v.handle)) {
        PyErr_SetString(PyExc_IndexError, "index out of range");
        return quarvo_null_handle();
    }
    const PyDocument &d = quarvo_py_document_of(v.owner.ptr());
    return quarvo_value_t{v.handle.doc,
                          quarvo_py_element(d, v.handle, static_cast<uint32_t>(position))};
}

quarvo_value_t quarvo_py_find_pointer(const PyValue &v, const char *path, size_t length) {
    /* The core reads the path up to its first NUL; the message still shows
     * everything the caller passed. */
    quarvo_value_t found = quarvo_pointer_get(v.handle, path);
    if (found.doc == nullptr) {
        quarvo_py_set_error(PyExc_RuntimeError, "json pointer '", std::string_view(path, length),
                            "' could not be resolved");
    }
    return found;
}

bool quarvo_py_has_key(const PyValue &v, const char *key, size_t length) {
    /* Not an object means no member: False, never an exception. */
    return quarvo_obj_get(v.handle, key, length).doc != nullptr;
}

PyValue PyValue::get(const std::string &key) const {
    return checked_value(*this, quarvo_py_find_key(*this, key.data(), key.size()));
}

PyValue PyValue::get_index(uint64_t position) const {
    return checked_value(*this, quarvo_py_find_index(*this, position));
}

PyValue PyValue::pointer(const std::string &path) const {
    return checked_value(*this, quarvo_py_find_pointer(*this, path.c_str(), path.size()));
}

PyValue quarvo_py_value_getitem_key(const PyValue &v, const std::string &key) {
    return v.get(key);
}

PyValue quarvo_py_value_getitem_index(const PyValue &v, uint64_t position) {
    return v.get_index(position);
}

bool quarvo_py_value_contains(const PyValue &v, const std::string &key) {
    return quarvo_py_has_key(v, key.data(), key.size());
}

/*==============================================================================
 * Listings
 *
 * Each is built whole: the list is sized from the node's count and filled
 * in text order; on a failure the part made so far is released with it.
 *============================================================================*/

namespace {

/* A new list of one entry per child of v, in text order, each made by
 * entry(iterator); null, with the list released, when one cannot be made. */
template <typename Entry> PyObject *listing(const PyValue &v, Entry entry) {
    PyObject *out = PyList_New(static_cast<Py_ssize_t>(quarvo_size(v.handle)));
    if (out == nullptr) {
        return nullptr;
    }
    quarvo_iter_t it = quarvo_iter_init(v.handle);
    for (Py_ssize_t i = 0; quarvo_iter_next(&it); i++) {
        PyObject *item = entry(it);
        if (item == nullptr) {
            Py_DECREF(out);
            return nullptr;
        }
        PyList_SET_ITEM(out, i, item);
    }
    return out;
}

} // namespace

PyObject *quarvo_py_value_keys(const PyValue &v) {
    if (!require_object(v)) {
        return nullptr;
    }
    return listing(v, [](const quarvo_iter_t &it) { return decode_string_node(it.key); });
}

PyObject *quarvo_py_value_values(const PyValue &v) {
    PyObject *owner = v.owner.ptr();
    return listing(v, [owner](const quarvo_iter_t &it) { return quarvo_py_new_value(owner, it.value); });
}

PyObject *quarvo_py_value_items(const PyValue &v) {
    if (!require_object(v)) {
        return nullptr;
    }
    PyObject *owner = v.owner.ptr();
    return listing(v, [owner](const quarvo_iter_t &it) -> PyObject * {
        PyObject *key = decode_string_node(it.key);
        PyObject *value = key != nullptr ? quarvo_py_new_value(owner, it.value) : nullptr;
        PyObject *pair = value != nullptr ? PyTuple_New(2) : nullptr;
        if (pair == nullptr) {
            Py_XDECREF(key);
            Py_XDECREF(value);
            return nullptr;
        }
        PyTuple_SET_ITEM(pair, 0, key);
        PyTuple_SET_ITEM(pair, 1, value);
        return pair;
    });
}

py::typing::List<py::str> quarvo_py_value_keys_list(const PyValue &v) {
    return checked<py::typing::List<py::str>>(quarvo_py_value_keys(v));
}

py::typing::List<PyValue> quarvo_py_value_values_list(const PyValue &v) {
    return checked<py::typing::List<PyValue>>(quarvo_py_value_values(v));
}

py::typing::List<py::typing::Tuple<py::str, PyValue>> quarvo_py_value_items_list(const PyValue &v) {
    return checked<py::typing::List<py::typing::Tuple<py::str, PyValue>>>(
        quarvo_py_value_items(v));
}
