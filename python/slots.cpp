/*
 * Direct entry points for the common calls on a Value, a Type and a
 * Document.
 *
 * The binding library reaches every registered function through one
 * general dispatcher: it collects the arguments, tries each overload's
 * conversions in turn and casts the result back, which costs several times
 * what reading a node costs. The module keeps every registration as it is
 * and adds two kinds of shortcut over it:
 *
 * - Type slots for the operators (v[k], v[i], len(v), k in v, a for loop,
 *   and == / != between kinds), which Python calls without looking a method
 *   up at all.
 * - For the named methods and properties, the registered function object
 *   itself enters here first: its C entry is replaced by one that handles
 *   the plain call (the exact class as self, arguments of the exact kinds
 *   the shortcut knows, no keywords) and passes every other call, unchanged,
 *   to the library's dispatcher.
 *
 * Every shortcut computes its result with the same operation as the
 * registered method (value.h), so results, exceptions and messages are the
 * same; whatever it does not recognise goes to the registered method, which
 * then answers exactly as it always has (its TypeError for an argument it
 * cannot convert, for one). The registered __getitem__, __len__ and
 * __contains__ stay on the library's dispatcher, as the reference the slots
 * are held against.
 */
#include "interp_compat.h" /* first: see there */

#include "slots.h"

#include <stdexcept>
#include <string>

#include "document.h"
#include "instances.h"
#include "value.h"

namespace py = pybind11;
using quarvo_py::object_of;

namespace {

/* A shortcut's answer when it does not handle the call: the call goes on to
 * the registered function. Never a real object. */
char declined_mark;
PyObject *const declined = reinterpret_cast<PyObject *>(&declined_mark);

/* Set once while the module body runs, never changed afterwards. */
PyCFunction library_dispatcher = nullptr;
PyObject *registered_getitem = nullptr;  /* Value.__getitem__, unbound */
PyObject *registered_len = nullptr;      /* Value.__len__ */
PyObject *registered_contains = nullptr; /* Value.__contains__ */
richcmpfunc registered_kind_compare = nullptr; /* Type's comparison slot */
PyObject *name_type = nullptr;    /* "type", interned */
PyObject *name_is_null = nullptr; /* "is_null", interned */

using LibraryEntry = PyObject *(*)(PyObject *, PyObject *const *, Py_ssize_t, PyObject *);

PyObject *to_library(PyObject *record, PyObject *const *args, Py_ssize_t nargs,
                     PyObject *kwnames) {
    return reinterpret_cast<LibraryEntry>(reinterpret_cast<void (*)()>(library_dispatcher))(
        record, args, nargs, kwnames);
}

/* The PyValue of an instance of the Value class itself, or null. */
const PyValue *exact_value(PyObject *o) {
    return Py_TYPE(o) == quarvo_py_classes.value ? object_of<PyValue>(o) : nullptr;
}

/* A key or path argument as the library's string conversion takes it: a
 * str as its UTF-8 bytes (with a NUL after them), bytes and bytearray as
 * they are (both keep a NUL after their bytes too). False for anything
 * else, with no exception set. */
bool text_arg(PyObject *o, const char **data, Py_ssize_t *size) {
    if (PyUnicode_Check(o)) {
        *data = PyUnicode_AsUTF8AndSize(o, size);
        if (*data == nullptr) { /* a lone surrogate: no UTF-8 form */
            PyErr_Clear();
            return false;
        }
        return true;
    }
    if (PyBytes_Check(o)) {
        *data = PyBytes_AS_STRING(o);
        *size = PyBytes_GET_SIZE(o);
        return true;
    }
    if (PyByteArray_Check(o)) {
        *data = PyByteArray_AS_STRING(o);
        *size = PyByteArray_GET_SIZE(o);
        return true;
    }
    return false;
}

/* A position argument: an exact int from 0 to 2^64 - 1. False for anything
 * else (the registered method decides about other kinds of object), with no
 * exception set. */
bool index_arg(PyObject *o, uint64_t *position) {
    if (!PyLong_CheckExact(o)) {
        return false;
    }
    unsigned long long p = PyLong_AsUnsignedLongLong(o);
    if (p == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    *position = p;
    return true;
}

PyObject *value_or_null(const PyValue &from, quarvo_value_t found) {
    return found.doc != nullptr ? quarvo_py_new_value(from.owner.ptr(), found) : nullptr;
}

PyObject *call_registered(PyObject *function, PyObject *self, PyObject *arg) {
    PyObject *args[2] = {self, arg};
    return PyObject_Vectorcall(function, args, arg != nullptr ? 2 : 1, nullptr);
}

/*==============================================================================
 * Value slots
 *============================================================================*/

/* v.type and v.is_null, read without going through their property objects
 * (whose getters are the registered functions below); every other name,
 * and any subclass, is looked up as usual. Attribute names in code are
 * interned, so the test is a comparison of addresses. */
PyObject *value_getattr(PyObject *self, PyObject *name) {
    if (name == name_type || name == name_is_null) {
        if (const PyValue *v = exact_value(self)) {
            return name == name_type ? quarvo_py_new_kind(v->type())
                                     : PyBool_FromLong(v->is_null());
        }
    }
    return PyObject_GenericGetAttr(self, name);
}

PyObject *value_subscript(PyObject *self, PyObject *key) {
    if (const PyValue *v = exact_value(self)) {
        const char *text;
        Py_ssize_t size;
        uint64_t position;
        if (text_arg(key, &text, &size)) {
            return value_or_null(*v, quarvo_py_find_key(*v, text, static_cast<size_t>(size)));
        }
        if (index_arg(key, &position)) {
            return value_or_null(*v, quarvo_py_find_index(*v, position));
        }
    }
    return call_registered(registered_getitem, self, key);
}

/* What a for loop and the sequence protocol call. */
PyObject *value_item(PyObject *self, Py_ssize_t i) {
    if (const PyValue *v = exact_value(self); v != nullptr && i >= 0) {
        return value_or_null(*v, quarvo_py_find_index(*v, static_cast<uint64_t>(i)));
    }
    PyObject *position = PyLong_FromSsize_t(i);
    if (position == nullptr) {
        return nullptr;
    }
    PyObject *result = call_registered(registered_getitem, self, position);
    Py_DECREF(position);
    return result;
}

Py_ssize_t value_length(PyObject *self) {
    if (const PyValue *v = exact_value(self)) {
        return static_cast<Py_ssize_t>(v->size());
    }
    PyObject *result = call_registered(registered_len, self, nullptr);
    if (result == nullptr) {
        return -1;
    }
    Py_ssize_t length = PyLong_AsSsize_t(result);
    Py_DECREF(result);
    return length;
}

int value_contains(PyObject *self, PyObject *key) {
    const char *text;
    Py_ssize_t size;
    if (const PyValue *v = exact_value(self); v != nullptr && text_arg(key, &text, &size)) {
        return quarvo_py_has_key(*v, text, static_cast<size_t>(size)) ? 1 : 0;
    }
    PyObject *result = call_registered(registered_contains, self, key);
    if (result == nullptr) {
        return -1;
    }
    int truth = PyObject_IsTrue(result);
    Py_DECREF(result);
    return truth;
}

/*==============================================================================
 * Type slot: == and != between two kinds
 *============================================================================*/

PyObject *kind_compare(PyObject *a, PyObject *b, int op) {
    PyTypeObject *kind = quarvo_py_classes.kind;
    if ((op == Py_EQ || op == Py_NE) && Py_TYPE(a) == kind && Py_TYPE(b) == kind) {
        const quarvo_type_t *x = object_of<quarvo_type_t>(a);
        const quarvo_type_t *y = object_of<quarvo_type_t>(b);
        if (x != nullptr && y != nullptr) {
            return PyBool_FromLong((*x == *y) == (op == Py_EQ));
        }
    }
    return registered_kind_compare(a, b, op);
}

/*==============================================================================
 * Entries of the named methods and properties
 *============================================================================*/

/* A shortcut for a Value method of `Arity` arguments besides self. */
using ValueShortcut = PyObject *(*)(const PyValue &self, PyObject *const *args);

template <ValueShortcut Shortcut, Py_ssize_t Arity>
PyObject *value_entry(PyObject *record, PyObject *const *args, Py_ssize_t nargs,
                      PyObject *kwnames) {
    if (kwnames == nullptr && PyVectorcall_NARGS(nargs) == Arity + 1) {
        if (const PyValue *v = exact_value(args[0])) {
            PyObject *result = Shortcut(*v, args + 1);
            if (result != declined) {
                return result;
            }
        }
    }
    return to_library(record, args, nargs, kwnames);
}

PyObject *kind_of(const PyValue &v, PyObject *const *) { return quarvo_py_new_kind(v.type()); }
PyObject *is_null(const PyValue &v, PyObject *const *) { return PyBool_FromLong(v.is_null()); }
PyObject *get_bool(const PyValue &v, PyObject *const *) { return quarvo_py_value_bool(v); }
PyObject *get_num(const PyValue &v, PyObject *const *) { return quarvo_py_value_num(v); }
PyObject *get_int(const PyValue &v, PyObject *const *) { return quarvo_py_value_int(v); }
PyObject *get_str(const PyValue &v, PyObject *const *) { return quarvo_py_value_str(v); }
PyObject *size(const PyValue &v, PyObject *const *) {
    return PyLong_FromUnsignedLongLong(v.size());
}
PyObject *keys(const PyValue &v, PyObject *const *) { return quarvo_py_value_keys(v); }
PyObject *values(const PyValue &v, PyObject *const *) { return quarvo_py_value_values(v); }
PyObject *items(const PyValue &v, PyObject *const *) { return quarvo_py_value_items(v); }

PyObject *get(const PyValue &v, PyObject *const *args) {
    const char *text;
    Py_ssize_t size;
    if (!text_arg(args[0], &text, &size)) {
        return declined;
    }
    return value_or_null(v, quarvo_py_find_key(v, text, static_cast<size_t>(size)));
}

PyObject *get_index(const PyValue &v, PyObject *const *args) {
    uint64_t position;
    if (!index_arg(args[0], &position)) {
        return declined;
    }
    return value_or_null(v, quarvo_py_find_index(v, position));
}

PyObject *pointer(const PyValue &v, PyObject *const *args) {
    const char *text;
    Py_ssize_t size;
    if (!text_arg(args[0], &text, &size)) {
        return declined;
    }
    return value_or_null(v, quarvo_py_find_pointer(v, text, static_cast<size_t>(size)));
}

PyObject *document_root_entry(PyObject *record, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    if (kwnames == nullptr && PyVectorcall_NARGS(nargs) == 1 &&
        Py_TYPE(args[0]) == quarvo_py_classes.document && object_of<PyDocument>(args[0])) {
        return quarvo_py_document_root(args[0]);
    }
    return to_library(record, args, nargs, kwnames);
}

/* quarvo.parse with a str, bytes or bytearray: the same loader, and the
 * Document made in place. */
PyObject *parse_entry(PyObject *record, PyObject *const *args, Py_ssize_t nargs,
                      PyObject *kwnames) {
    if (kwnames == nullptr && PyVectorcall_NARGS(nargs) == 1) {
        py::detail::make_caster<QuarvoInput> text;
        if (text.load(args[0], false)) {
            try {
                return quarvo_py::make_held_instance<PyDocument>(
                    quarvo_py_classes.document,
                    quarvo_py_parse(std::move(py::detail::cast_op<QuarvoInput &&>(std::move(text)))));
            } catch (...) {
                py::detail::try_translate_exceptions();
                return nullptr;
            }
        }
    }
    return to_library(record, args, nargs, kwnames);
}

struct Entry {
    const char *name;
    LibraryEntry entry;
};

const Entry value_entries[] = {
    {"type", value_entry<kind_of, 0>},
    {"is_null", value_entry<is_null, 0>},
    {"get_bool", value_entry<get_bool, 0>},
    {"get_num", value_entry<get_num, 0>},
    {"get_int", value_entry<get_int, 0>},
    {"get_str", value_entry<get_str, 0>},
    {"size", value_entry<size, 0>},
    {"get", value_entry<get, 1>},
    {"get_index", value_entry<get_index, 1>},
    {"pointer", value_entry<pointer, 1>},
    {"keys", value_entry<keys, 0>},
    {"values", value_entry<values, 0>},
    {"items", value_entry<items, 0>},
};

/* The library's function object behind a class attribute: a method is
 * wrapped as an instance method, a property holds it as its getter. */
PyObject *registered_function(PyTypeObject *cls, const char *name) {
    PyObject *attr = PyDict_GetItemString(cls->tp_dict, name); /* borrowed */
    if (attr != nullptr && PyObject_TypeCheck(attr, &PyProperty_Type)) {
        /* The property keeps its getter alive as long as the class lives. */
        PyObject *getter = PyObject_GetAttrString(attr, "fget");
        Py_XDECREF(getter);
        attr = getter;
    }
    if (attr != nullptr && PyInstanceMethod_Check(attr)) {
        attr = PyInstanceMethod_GET_FUNCTION(attr);
    }
    if (attr == nullptr || !PyCFunction_Check(attr)) {
        throw std::runtime_error(std::string("quarvo: no registered function ") + name);
    }
    return attr;
}

/* Let the registered function object enter at `entry` first. */
void enter_first(PyObject *registered, LibraryEntry entry) {
    if (!PyCFunction_Check(registered)) {
        throw std::runtime_error("quarvo: a registered function is no built-in function");
    }
    PyMethodDef *def = reinterpret_cast<PyCFunctionObject *>(registered)->m_ml;
    if ((def->ml_flags & (METH_FASTCALL | METH_KEYWORDS)) != (METH_FASTCALL | METH_KEYWORDS) ||
        (library_dispatcher != nullptr && def->ml_meth != library_dispatcher)) {
        throw std::runtime_error(std::string("quarvo: unexpected entry of ") + def->ml_name);
    }
    library_dispatcher = def->ml_meth;
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

void enter_first(PyTypeObject *cls, const char *name, LibraryEntry entry) {
    enter_first(registered_function(cls, name), entry);
}

} // namespace

void quarvo_py_install_shortcuts(PyObject *parse) {
    PyTypeObject *value = quarvo_py_classes.value;
    PyTypeObject *kind = quarvo_py_classes.kind;
    PyTypeObject *document = quarvo_py_classes.document;

    name_type = PyUnicode_InternFromString("type");
    name_is_null = PyUnicode_InternFromString("is_null");
    if (name_type == nullptr || name_is_null == nullptr) {
        throw py::error_already_set();
    }

    for (const Entry &e : value_entries) {
        enter_first(value, e.name, e.entry);
    }
    enter_first(document, "root", document_root_entry);
    enter_first(parse, parse_entry);

    registered_getitem = registered_function(value, "__getitem__");
    registered_len = registered_function(value, "__len__");
    registered_contains = registered_function(value, "__contains__");
    value->tp_as_mapping->mp_subscript = value_subscript;
    value->tp_as_mapping->mp_length = value_length;
    value->tp_as_sequence->sq_item = value_item;
    value->tp_as_sequence->sq_length = value_length;
    value->tp_as_sequence->sq_contains = value_contains;
    value->tp_getattro = value_getattr;
    value->tp_dealloc = quarvo_py::release_instance<PyValue>;
    PyType_Modified(value);

    document->tp_dealloc = quarvo_py::release_held_instance<PyDocument>;
    PyType_Modified(document);

    registered_kind_compare = kind->tp_richcompare;
    kind->tp_richcompare = kind_compare;
    kind->tp_dealloc = quarvo_py::release_instance<quarvo_type_t>;
    PyType_Modified(kind);
}
