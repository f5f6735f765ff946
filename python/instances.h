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
 * A small object (a kind) lies inside the instance, in the spare pointer of
 * the holder's place, which the library leaves unused while no holder is
 * constructed; a larger one (a Value's record) in a block of the
 * interpreter's small-object allocator. (The class's own instance size is
 * left as the library made it: a larger one would change what the class is
 * to Python, a base that no other class can share an instance with.)
 * Instances made here carry a mark in the holder's first pointer, which
 * tells them apart from the library's own.
 */
#ifndef QUARVO_PY_INSTANCES_H
#define QUARVO_PY_INSTANCES_H

#include <pybind11/pybind11.h>

#include "library_checks.h"

#include <memory>
#include <new>
#include <utility>

namespace quarvo_py {

inline pybind11::detail::instance *as_instance(PyObject *o) {
    return reinterpret_cast<pybind11::detail::instance *>(o);
}

/* The C++ object of an instance of a class with the simple layout (every
 * class of this module: one registered type, a holder of at most two
 * pointers). Null for an instance whose object was never built. */
template <typename T> inline T *object_of(PyObject *o) {
    return static_cast<T *>(as_instance(o)->simple_value_holder[0]);
}

/* T fits in the spare pointer of the holder's place. */
template <typename T>
inline constexpr bool fits_in_holder_place =
    sizeof(T) <= sizeof(void *) && alignof(T) <= alignof(void *) &&
    pybind11::detail::instance_simple_holder_in_ptrs() >= 2;

/* The address stored in the holder's first pointer of every instance made
 * here. */
inline constexpr char instance_mark = 0;

/* Whether make_instance made this instance (with or without its object in
 * it): the library made every other one, and only its deallocator may
 * release those. */
inline bool made_here(const pybind11::detail::instance *inst) {
    return inst->simple_layout && !inst->simple_holder_constructed &&
           !inst->simple_instance_registered && !inst->has_patients &&
           inst->simple_value_holder[1] == static_cast<const void *>(&instance_mark);
}

/* An instance of make_instance's layout with no object: what a failed
 * make_instance releases. */
inline void mark_empty(pybind11::detail::instance *inst) {
    inst->simple_layout = true;
    inst->simple_value_holder[0] = nullptr;
    inst->simple_value_holder[1] = const_cast<char *>(&instance_mark);
    inst->simple_value_holder[2] = nullptr;
}

/* Released instances kept for reuse, as the interpreter keeps its own
 * floats and tuples: a Value or a kind is made and dropped by the million,
 * a Document by the thousand in a loop over small messages, and taking one
 * from here skips the allocator (twice for a Value: the instance and its
 * record's block). Each entry is the memory of a released
 * instance of the class it was made for, with no object in it and no
 * reference to anything; the block of a record too large for the instance
 * stays attached in the holder's spare pointer. Only instances outside the
 * cycle collector are kept (those of every class here): one inside it
 * could not be made anew without it. Touched only with the interpreter
 * lock held. */
template <typename T> struct FreeInstances {
    /* As many as one call of values() or items() on an array of up to 1024
     * elements releases at once, so that the next such call takes them all
     * from here: at most ~90 KiB of Values (instance and record block) and
     * ~60 KiB each of kinds and Documents stay kept. */
    static constexpr int capacity = 1024;
    static inline PyObject *items[capacity];
    static inline int count = 0;
};

/* Forget every kept instance, of every class, without touching one: their
 * memory may be gone with the interpreter that made them. */
void forget_kept_instances();

/* A new instance of `type` holding a T built from args. New reference;
 * null with MemoryError set when memory runs out. */
template <typename T, typename... A> PyObject *make_instance(PyTypeObject *type, A &&...args) {
    using Free = FreeInstances<T>;
    PyObject *self;
    void *place;
    if (Free::count > 0 && Py_TYPE(Free::items[Free::count - 1]) == type) {
        self = Free::items[--Free::count];
        PyObject_Init(self, type); /* a new reference, and one to type */
        if constexpr (fits_in_holder_place<T>) {
            place = &as_instance(self)->simple_value_holder[2];
        } else {
            place = as_instance(self)->simple_value_holder[2]; /* the block kept with it */
        }
    } else {
        self = type->tp_alloc(type, 0); /* zeroed; holds a reference to type */
        if (self == nullptr) {
            return nullptr;
        }
        if constexpr (fits_in_holder_place<T>) {
            place = &as_instance(self)->simple_value_holder[2];
        } else {
            place = PyObject_Malloc(sizeof(T));
            if (place == nullptr) {
                /* Released as one made here with no object in it: the
                 * library's deallocator cannot read a zeroed instance. */
                mark_empty(as_instance(self));
                Py_DECREF(self);
                return PyErr_NoMemory();
            }
        }
    }
    pybind11::detail::instance *inst = as_instance(self);
    inst->simple_layout = true;
    inst->owned = true;
    inst->simple_value_holder[0] = new (place) T(std::forward<A>(args)...);
    inst->simple_value_holder[1] = const_cast<char *>(&instance_mark);
    if constexpr (!fits_in_holder_place<T>) {
        inst->simple_value_holder[2] = nullptr;
    }
    return self;
}

/* The deallocator of a class whose instances make_instance<T> makes; it
 * hands any instance the library made to the library's deallocator. */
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
    if (object == nullptr) { /* a failed make_instance: nothing was built in it */
        type->tp_free(self);
        Py_DECREF(type);
        return;
    }
    inst->simple_value_holder[0] = nullptr;
    object->~T();
    using Free = FreeInstances<T>;
    if (Free::count < Free::capacity && !PyType_IS_GC(type)) {
        if constexpr (!fits_in_holder_place<T>) {
            inst->simple_value_holder[2] = object; /* the block goes with it */
        }
        Free::items[Free::count++] = self;
    } else {
        if constexpr (!fits_in_holder_place<T>) {
            PyObject_Free(object);
        }
        type->tp_free(self);
    }
    Py_DECREF(type);
}

/* A new instance of `type` whose holder (a shared pointer, which fits the
 * holder's place) is `holder`: the library's layout for a class held by
 * shared pointer, left out of the identity table. New reference; null with
 * the exception set. */
template <typename T> PyObject *make_held_instance(PyTypeObject *type, std::shared_ptr<T> holder) {
    static_assert(sizeof(std::shared_ptr<T>) <=
                  sizeof(void *) * pybind11::detail::instance_simple_holder_in_ptrs());
    using Free = FreeInstances<T>;
    PyObject *self;
    if (Free::count > 0 && Py_TYPE(Free::items[Free::count - 1]) == type) {
        self = Free::items[--Free::count];
        PyObject_Init(self, type); /* a new reference, and one to type */
    } else {
        self = type->tp_alloc(type, 0);
        if (self == nullptr) {
            return nullptr;
        }
    }
    pybind11::detail::instance *inst = as_instance(self);
    inst->simple_layout = true;
    inst->owned = true;
    inst->simple_value_holder[0] = holder.get();
    new (&inst->simple_value_holder[1]) std::shared_ptr<T>(std::move(holder));
    inst->simple_holder_constructed = true;
    return self;
}

/* The deallocator of a class whose instances make_held_instance<T> makes;
 * it hands any instance in the identity table to the library's. */
template <typename T> void release_held_instance(PyObject *self) {
    pybind11::detail::instance *inst = as_instance(self);
    if (!inst->simple_layout || !inst->simple_holder_constructed ||
        inst->simple_instance_registered || inst->has_patients) {
        pybind11::detail::pybind11_object_dealloc(self);
        return;
    }
    PyTypeObject *type = Py_TYPE(self);
    if (inst->weakrefs != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    inst->simple_value_holder[0] = nullptr;
    inst->simple_holder_constructed = false;
    reinterpret_cast<std::shared_ptr<T> *>(&inst->simple_value_holder[1])->~shared_ptr();
    using Free = FreeInstances<T>;
    if (Free::count < Free::capacity && !PyType_IS_GC(type)) {
        Free::items[Free::count++] = self;
    } else {
        type->tp_free(self);
    }
    Py_DECREF(type);
}

} // namespace quarvo_py

#endif /* QUARVO_PY_INSTANCES_H */
