/*
 * Making and releasing instances of the module's own classes without the
 * binding library's general route.
 *
 * The library's route (cast a C++ object into a new Python object) looks
 * the class up in its registry, enters every new instance in the table it
 * keeps for object identity and gives it a holder; the release undoes all
 * of that. A Value or a kind read from a document is made and dropped by
 * the million, and nothing ever looks one up by its address. So these are
 * allocated by their class and filled in place, in the library's own
 * instance layout: the object behind the layout's value pointer, no holder,
 * not entered in the identity table. Every registered method reads such an
 * instance exactly as it reads one the library made. The class's own
 * deallocator releases them and hands every other instance (one the
 * library made) to the library's deallocator.
 *
 * Instances made here are told apart by a mark in the holder's place, which
 * the library leaves unused while no holder is constructed.
 */
#ifndef QUARVO_PY_INSTANCES_H
#define QUARVO_PY_INSTANCES_H

#include <pybind11/pybind11.h>

#include <new>
#include <utility>

namespace quarvo_py {

inline pybind11::detail::instance *as_instance(PyObject *o) {
    return reinterpret_cast<pybind11::detail::instance *>(o);
}

/* The address stored in the holder's place of every instance made here. */
inline constexpr char instance_mark = 0;

inline bool made_here(const pybind11::detail::instance *inst) {
    return inst->simple_layout && !inst->simple_holder_constructed &&
           !inst->simple_instance_registered && !inst->has_patients &&
           inst->simple_value_holder[0] != nullptr &&
           inst->simple_value_holder[1] == static_cast<const void *>(&instance_mark);
}

/* The C++ object of an instance of a class with the simple layout (every
 * class of this module: one registered type, a holder of at most two
 * pointers). Null for an instance whose object was never built. */
template <typename T> inline T *object_of(PyObject *o) {
    return static_cast<T *>(as_instance(o)->simple_value_holder[0]);
}

/* A new instance of `type` holding a T built from args. New reference;
 * null with MemoryError set when memory runs out. */
template <typename T, typename... A> PyObject *make_instance(PyTypeObject *type, A &&...args) {
    void *storage = PyObject_Malloc(sizeof(T));
    if (storage == nullptr) {
        return PyErr_NoMemory();
    }
    PyObject *self = type->tp_alloc(type, 0); /* zeroed; holds a reference to type */
    if (self == nullptr) {
        PyObject_Free(storage);
        return nullptr;
    }
    pybind11::detail::instance *inst = as_instance(self);
    inst->simple_layout = true;
    inst->owned = true;
    inst->simple_value_holder[0] = new (storage) T(std::forward<A>(args)...);
    inst->simple_value_holder[1] = const_cast<char *>(&instance_mark);
    return self;
}

/* The deallocator of a class whose instances make_instance<T> makes. */
template <typename T> void release_instance(PyObject *self) {
    pybind11::detail::instance *inst = as_instance(self);
    if (!made_here(inst)) {
        pybind11::detail::pybind11_object_dealloc(self);
        return;
    }
    PyTypeObject *type = Py_TYPE(self);
    if (inst->weakrefs != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    T *object = static_cast<T *>(inst->simple_value_holder[0]);
    inst->simple_value_holder[0] = nullptr;
    object->~T();
    PyObject_Free(object);
    type->tp_free(self);
    Py_DECREF(type);
}

} // namespace quarvo_py

#endif /* QUARVO_PY_INSTANCES_H */
