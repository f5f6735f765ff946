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

#include <structmember.h>

namespace py = pybind11;
using quarvo_py::object_of;

namespace {

/* A shortcut's answer when it does not handle the call: the call goes on to
 * the registered function. Never a real object. */
char declined_mark;
PyObject *const declined = reinterpret_cast<PyObject *>(&declined_mark);

/* Set once while the module body runs, never changed afterwards. The
 * functions are owned references: Python code can delete the class
 * attribute that held them. */
PyCFunction library_dispatcher = nullptr;
PyObject *registered_getitem = nullptr;  /* Value.__getitem__, unbound */
PyObject *registered_len = nullptr;      /* Value.__len__ */
PyObject *registered_contains = nullptr; /* Value.__contains__ */
richcmpfunc registered_kind_compare = nullptr; /* Type's comparison slot */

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
 * Instances only as the module makes them
 *
 * The binding library leaves a few ways open by which plain Python could
 * reach an instance in a state its methods do not expect, or hand one of
 * the module's instances to code that cannot release it. Each is closed
 * here with what Python's own types answer: a TypeError.
 *============================================================================*/

/* Document and Value have no constructor: calling the class raises the
 * library's TypeError from __init__, after __new__ has made an empty
 * instance. But __new__ can be called alone (Value.__new__(Value)), and
 * the library then makes the missing object up from uninitialised memory
 * for the first method the instance is passed to, which reads garbage or
 * crashes. So __new__ itself refuses, with the text __init__ gives. */
PyObject *refuse_new(PyTypeObject *type, PyObject *, PyObject *) {
    PyErr_SetString(PyExc_TypeError,
                    (py::detail::get_fully_qualified_tp_name(type) + ": No constructor defined!").c_str());
    return nullptr;
}

/* Type's __init__, as registered (owned, as the functions above). */
PyObject *registered_kind_init = nullptr;

/* Type's __new__: the empty instance the library's own __new__ makes (but
 * with a failed allocation reported, where the library's follows a null
 * pointer), with its value built by the registered __init__ from the same
 * arguments before anyone can read it. So Type.__new__(Type) without a
 * value raises the TypeError that Type() raises, instead of handing out a
 * member whose value is uninitialised memory. Type(5) builds the value
 * here; the __init__ that follows finds the instance made and, as for any
 * made instance, does nothing. */
PyObject *kind_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    try {
        quarvo_py::as_instance(self)->allocate_layout();
    } catch (...) {
        /* Nothing in it for any deallocator to release: freed as allocated. */
        if (PyType_IS_GC(type)) {
            PyObject_GC_UnTrack(self);
        }
        type->tp_free(self);
        Py_DECREF(type);
        py::detail::try_translate_exceptions();
        return nullptr;
    }
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    PyObject *init_args = PyTuple_New(n + 1);
    if (init_args == nullptr) {
        Py_DECREF(self);
        return nullptr;
    }
    PyTuple_SET_ITEM(init_args, 0, Py_NewRef(self));
    for (Py_ssize_t i = 0; i < n; i++) {
        PyTuple_SET_ITEM(init_args, i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
    }
    PyObject *result = PyObject_Call(registered_kind_init, init_args, kwds);
    Py_DECREF(init_args);
    if (result == nullptr) {
        Py_DECREF(self); /* still empty: the library's deallocator releases it */
        return nullptr;
    }
    Py_DECREF(result);
    return self;
}

/* Type's __init__ and __setstate__ on a kind made in place: the library
 * ignores a second __init__ of an instance it made, but does not know one
 * made here and would build a new value over the one in place (and free
 * memory it never allocated). Ignored here the same way. */
PyObject *kind_remake_entry(PyObject *record, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames) {
    if (PyVectorcall_NARGS(nargs) >= 1 && PyObject_TypeCheck(args[0], quarvo_py_classes.kind) &&
        quarvo_py::made_here(quarvo_py::as_instance(args[0]))) {
        Py_RETURN_NONE;
    }
    return to_library(record, args, nargs, kwnames);
}

/* `__new__` in each class's own dictionary, as the interpreter gives every
 * class defined in C: bound to the class, it calls the class's tp_new for
 * the subclass passed first, with the interpreter's own checks. Without it
 * the name resolves to the library's base class, whose __new__ refuses
 * with a misleading text, and the copy protocol of pickle's protocols 0
 * and 1 takes that base class for the one to rebuild the object from: it
 * then calls the base class on the object, which ends the process. With
 * it, those protocols raise the interpreter's TypeError "cannot pickle". */
PyObject *class_new(PyObject *cls, PyObject *args, PyObject *kwds) {
    auto *type = reinterpret_cast<PyTypeObject *>(cls);
    const char *name = type->tp_name;
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_Format(PyExc_TypeError, "%s.__new__(): not enough arguments", name);
        return nullptr;
    }
    PyObject *arg0 = PyTuple_GET_ITEM(args, 0);
    if (!PyType_Check(arg0)) {
        PyErr_Format(PyExc_TypeError, "%s.__new__(X): X is not a type object (%s)", name,
                     Py_TYPE(arg0)->tp_name);
        return nullptr;
    }
    auto *subtype = reinterpret_cast<PyTypeObject *>(arg0);
    if (!PyType_IsSubtype(subtype, type)) {
        PyErr_Format(PyExc_TypeError, "%s.__new__(%s): %s is not a subtype of %s", name,
                     subtype->tp_name, subtype->tp_name, name);
        return nullptr;
    }
    PyObject *rest = PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args));
    if (rest == nullptr) {
        return nullptr;
    }
    PyObject *made = type->tp_new(subtype, rest, kwds);
    Py_DECREF(rest);
    return made;
}

PyMethodDef class_new_def = {"__new__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(class_new)),
                             METH_VARARGS | METH_KEYWORDS, nullptr};

/* Type's __reduce__: a member is rebuilt from its value, Type(n), under
 * every pickle protocol and by copy and deepcopy (the library's own way
 * needed an empty instance made by __new__ alone, and broke protocols 0
 * and 1). */
PyObject *kind_reduce(PyObject *self, PyObject *) {
    const quarvo_type_t *kind = object_of<quarvo_type_t>(self);
    if (kind == nullptr) {
        PyErr_SetString(PyExc_TypeError, "cannot pickle an uninitialised quarvo.Type");
        return nullptr;
    }
    return Py_BuildValue("(O(i))", reinterpret_cast<PyObject *>(Py_TYPE(self)), static_cast<int>(*kind));
}

PyMethodDef kind_reduce_def = {"__reduce__", kind_reduce, METH_NOARGS, nullptr};

/* Each class releases its instances' memory through a function of its
 * own. The interpreter allows __class__ assignment only between classes of
 * one layout and one such function; the module's classes share one layout,
 * so without this an instance could be moved to a class whose deallocator
 * expects an object the instance does not hold. With it, the assignment
 * raises the interpreter's TypeError, whichever way it is made. */
template <int Class> void class_free(void *self) { PyObject_Free(self); }

/* Puts __new__ into the class's dictionary and its own memory release in
 * place. */
template <int Class> void guard_class(PyTypeObject *cls) {
    PyObject *make = PyCFunction_NewEx(&class_new_def, reinterpret_cast<PyObject *>(cls), nullptr);
    if (make == nullptr || PyDict_SetItemString(cls->tp_dict, "__new__", make) != 0) {
        Py_XDECREF(make);
        throw py::error_already_set();
    }
    Py_DECREF(make);
    if (cls->tp_free != PyObject_Free) {
        throw std::runtime_error(std::string("quarvo: unexpected memory release of ") + cls->tp_name);
    }
    cls->tp_free = class_free<Class>;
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
        PyObject *text = args[0];
        if (PyBytes_CheckExact(text)) {
            return quarvo_py_parse_in_place(text, PyBytes_AS_STRING(text),
                                            static_cast<size_t>(PyBytes_GET_SIZE(text)));
        }
        if (PyUnicode_CheckExact(text)) {
            Py_ssize_t size;
            if (const char *utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
                return quarvo_py_parse_in_place(text, utf8, static_cast<size_t>(size));
            }
            if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
                return nullptr;
            }
            PyErr_Clear(); /* a lone surrogate: the library's TypeError, below */
        }
        /* The conversion copies a bytearray, which can throw too. */
        try {
            py::detail::make_caster<QuarvoInput> text;
            if (text.load(args[0], false)) {
                return quarvo_py::make_held_instance<PyDocument>(
                    quarvo_py_classes.document,
                    quarvo_py_parse(std::move(py::detail::cast_op<QuarvoInput &&>(std::move(text)))));
            }
        } catch (...) {
            py::detail::try_translate_exceptions();
            return nullptr;
        }
    }
    return to_library(record, args, nargs, kwnames);
}

/* A property's getter shortcut: the result for an instance of the exact
 * class it reads, else `declined`, which leaves the read to the registered
 * property. */
using PropertyShortcut = PyObject *(*)(PyObject *self);

/* The shortcuts of the properties: Value's through a ValueShortcut, and
 * Document.root. */
template <ValueShortcut Read> PyObject *value_property(PyObject *self) {
    const PyValue *v = exact_value(self);
    return v != nullptr ? Read(*v, nullptr) : declined;
}

PyObject *document_root_property(PyObject *self) {
    if (Py_TYPE(self) == quarvo_py_classes.document && object_of<PyDocument>(self)) {
        return quarvo_py_document_root(self);
    }
    return declined;
}

struct Entry {
    const char *name;
    LibraryEntry entry;
    PropertyShortcut property_read = nullptr; /* a property's getter shortcut; null: a method */
};

const Entry value_entries[] = {
    {"type", value_entry<kind_of, 0>, value_property<kind_of>},
    {"is_null", value_entry<is_null, 0>, value_property<is_null>},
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


/*==============================================================================
 * Class attributes that enter first
 *
 * A method call such as v.get_num() goes faster when the interpreter can
 * find the method without binding it to v first: it does so for a class
 * attribute whose type is marked as a method descriptor, and then calls
 * that attribute with v as the first argument. The library stores each
 * method as an instance method object, which has no such mark, so every
 * call would make (and drop) a bound method. So each shortcut method's
 * class attribute becomes a `method_entry`: marked as a method descriptor,
 * called with self first (the same call the instance method makes), and in
 * every other respect the instance method it stands for: read from the
 * class or from an instance, it gives what that gives (the instance method
 * itself, or a bound method), and any attribute of its own is read from
 * the instance method. The properties type and is_null, and Document's
 * root, likewise become a `property_entry` that reads an instance of the
 * exact class directly and hands everything else (a subclass, the class
 * itself, setting, deleting, its attributes) to the registered property.
 *============================================================================*/

/* What both kinds of entry begin with. */
struct EntryHead {
    PyObject_HEAD
    PyObject *original; /* the class attribute it stands for (owned) */
};

struct MethodEntry {
    EntryHead head;            /* original: the registered instance method */
    vectorcallfunc vectorcall; /* the object's call entry, at its vectorcall offset */
    PyObject *record;          /* what the registered function passes its entry (owned) */
    LibraryEntry entry;        /* the registered function's entry: a shortcut first */
};

struct PropertyEntry {
    EntryHead head;                     /* original: the registered property */
    PropertyShortcut read;              /* the getter's shortcut */
};

PyObject *method_entry_call(PyObject *self, PyObject *const *args, size_t nargsf,
                            PyObject *kwnames) {
    auto *e = reinterpret_cast<MethodEntry *>(self);
    return e->entry(e->record, args, PyVectorcall_NARGS(nargsf), kwnames);
}

/* Read from the class, the library's class gives the instance method
 * itself (so that a method can be aliased); read from an instance, the
 * instance method's bound method. */
PyObject *method_entry_get(PyObject *self, PyObject *obj, PyObject *type) {
    PyObject *original = reinterpret_cast<EntryHead *>(self)->original;
    if (obj == nullptr) {
        return Py_NewRef(original);
    }
    return Py_TYPE(original)->tp_descr_get(original, obj, type);
}

PyObject *property_entry_get(PyObject *self, PyObject *obj, PyObject *type) {
    auto *e = reinterpret_cast<PropertyEntry *>(self);
    if (obj != nullptr) {
        if (PyObject *result = e->read(obj); result != declined) {
            return result;
        }
    }
    return Py_TYPE(e->head.original)->tp_descr_get(e->head.original, obj, type);
}

int property_entry_set(PyObject *self, PyObject *obj, PyObject *value) {
    PyObject *original = reinterpret_cast<EntryHead *>(self)->original;
    return Py_TYPE(original)->tp_descr_set(original, obj, value);
}

PyObject *entry_original(PyObject *self) { return reinterpret_cast<EntryHead *>(self)->original; }

PyObject *entry_getattr(PyObject *self, PyObject *name) {
    return PyObject_GetAttr(entry_original(self), name);
}

PyObject *entry_repr(PyObject *self) { return PyObject_Repr(entry_original(self)); }

void method_entry_dealloc(PyObject *self) {
    auto *e = reinterpret_cast<MethodEntry *>(self);
    PyTypeObject *type = Py_TYPE(self);
    Py_XDECREF(e->head.original);
    Py_XDECREF(e->record);
    type->tp_free(self);
    Py_DECREF(type);
}

void property_entry_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    Py_XDECREF(entry_original(self));
    type->tp_free(self);
    Py_DECREF(type);
}

PyMemberDef method_entry_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(MethodEntry, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot method_entry_slots[] = {
    {Py_tp_descr_get, reinterpret_cast<void *>(method_entry_get)},
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_getattro, reinterpret_cast<void *>(entry_getattr)},
    {Py_tp_repr, reinterpret_cast<void *>(entry_repr)},
    {Py_tp_dealloc, reinterpret_cast<void *>(method_entry_dealloc)},
    {Py_tp_members, method_entry_members},
    {0, nullptr},
};

PyType_Spec method_entry_spec = {
    "quarvo.method_entry", sizeof(MethodEntry), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    method_entry_slots,
};

PyType_Slot property_entry_slots[] = {
    {Py_tp_descr_get, reinterpret_cast<void *>(property_entry_get)},
    {Py_tp_descr_set, reinterpret_cast<void *>(property_entry_set)},
    {Py_tp_getattro, reinterpret_cast<void *>(entry_getattr)},
    {Py_tp_repr, reinterpret_cast<void *>(entry_repr)},
    {Py_tp_dealloc, reinterpret_cast<void *>(property_entry_dealloc)},
    {0, nullptr},
};

PyType_Spec property_entry_spec = {
    "quarvo.property_entry", sizeof(PropertyEntry), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    property_entry_slots,
};


/* Puts an entry object in place of the class attribute `name`. */
void replace_attribute(PyTypeObject *cls, const char *name, PyObject *entry) {
    if (entry == nullptr) {
        throw py::error_already_set();
    }
    int failed = PyDict_SetItemString(cls->tp_dict, name, entry);
    Py_DECREF(entry);
    if (failed != 0) {
        throw py::error_already_set();
    }
}

void install_method_entry(PyTypeObject *entry_type, PyTypeObject *cls, const char *name,
                          LibraryEntry entry) {
    PyObject *original = PyDict_GetItemString(cls->tp_dict, name); /* borrowed */
    PyObject *function = registered_function(cls, name);
    if (original == nullptr || !PyInstanceMethod_Check(original)) {
        throw std::runtime_error(std::string("quarvo: no instance method ") + name);
    }
    auto *e = PyObject_New(MethodEntry, entry_type);
    if (e != nullptr) {
        e->vectorcall = method_entry_call;
        e->head.original = Py_NewRef(original);
        e->record = Py_XNewRef(PyCFunction_GET_SELF(function));
        e->entry = entry;
    }
    replace_attribute(cls, name, reinterpret_cast<PyObject *>(e));
}

void install_property_entry(PyTypeObject *entry_type, PyTypeObject *cls, const char *name,
                            PropertyShortcut read) {
    PyObject *original = PyDict_GetItemString(cls->tp_dict, name); /* borrowed */
    if (original == nullptr || !PyObject_TypeCheck(original, &PyProperty_Type)) {
        throw std::runtime_error(std::string("quarvo: no property ") + name);
    }
    auto *e = PyObject_New(PropertyEntry, entry_type);
    if (e != nullptr) {
        e->head.original = Py_NewRef(original);
        e->read = read;
    }
    replace_attribute(cls, name, reinterpret_cast<PyObject *>(e));
}

} // namespace

void quarvo_py_install_shortcuts(PyObject *parse) {
    PyTypeObject *value = quarvo_py_classes.value;
    PyTypeObject *kind = quarvo_py_classes.kind;
    PyTypeObject *document = quarvo_py_classes.document;

    for (const Entry &e : value_entries) {
        enter_first(value, e.name, e.entry);
    }
    enter_first(document, "root", document_root_entry);
    enter_first(parse, parse_entry);

    registered_getitem = Py_NewRef(registered_function(value, "__getitem__"));
    registered_len = Py_NewRef(registered_function(value, "__len__"));
    registered_contains = Py_NewRef(registered_function(value, "__contains__"));
    value->tp_as_mapping->mp_subscript = value_subscript;
    value->tp_as_mapping->mp_length = value_length;
    value->tp_as_sequence->sq_item = value_item;
    value->tp_as_sequence->sq_length = value_length;
    value->tp_as_sequence->sq_contains = value_contains;

    /* The entry types live as long as the process: the class holds entries
     * of them until it goes, at interpreter exit. Python cannot make an
     * instance of either (it would hold no function to enter). */
    auto *method_entry_type =
        reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&method_entry_spec));
    auto *property_entry_type =
        reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&property_entry_spec));
    if (method_entry_type == nullptr || property_entry_type == nullptr) {
        throw py::error_already_set();
    }
    for (const Entry &e : value_entries) {
        if (e.property_read != nullptr) {
            install_property_entry(property_entry_type, value, e.name, e.property_read);
        } else {
            install_method_entry(method_entry_type, value, e.name, e.entry);
        }
    }
    install_property_entry(property_entry_type, document, "root", document_root_property);
    value->tp_dealloc = quarvo_py::release_instance<PyValue>;
    value->tp_new = refuse_new;
    guard_class<0>(value);
    PyType_Modified(value);

    document->tp_dealloc = quarvo_py::release_held_instance<PyDocument>;
    document->tp_new = refuse_new;
    guard_class<1>(document);
    PyType_Modified(document);

    registered_kind_compare = kind->tp_richcompare;
    kind->tp_richcompare = kind_compare;
    kind->tp_dealloc = quarvo_py::release_instance<quarvo_type_t>;
    enter_first(kind, "__init__", kind_remake_entry);
    enter_first(kind, "__setstate__", kind_remake_entry);
    registered_kind_init = Py_NewRef(registered_function(kind, "__init__"));
    kind->tp_new = kind_new;
    guard_class<2>(kind);
    PyObject *reduce = PyDescr_NewMethod(kind, &kind_reduce_def);
    if (reduce == nullptr || PyDict_SetItemString(kind->tp_dict, "__reduce__", reduce) != 0) {
        Py_XDECREF(reduce);
        throw py::error_already_set();
    }
    Py_DECREF(reduce);
    PyType_Modified(kind);
}
