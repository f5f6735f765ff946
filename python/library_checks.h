/*
 * What the module takes from the binding library's private side, checked
 * when it is compiled.
 *
 * The module makes, reuses and releases instances of its classes itself
 * (instances.h), reads their objects directly, and lets the registered
 * functions enter at shortcuts before the library's dispatcher
 * (slots.cpp). All of that depends on the library's instance layout and
 * flags, which are not part of its public interface and may change in any
 * release. So the module is built only with the releases it has been
 * tested against; any other stops the build here, saying why, rather than
 * producing a module that corrupts memory at run time.
 */
#ifndef QUARVO_PY_LIBRARY_CHECKS_H
#define QUARVO_PY_LIBRARY_CHECKS_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <type_traits>

/* The releases tested: 3.0.2 to 3.1.0, final releases. Keep in step with
 * the build requirements in pyproject.toml and the Makefile. */
#define QUARVO_PYBIND11_OLDEST 0x030002F0 /* 3.0.2 */
#define QUARVO_PYBIND11_NEWEST 0x030100F0 /* 3.1.0 */

#if !defined(PYBIND11_VERSION_HEX) || PYBIND11_VERSION_HEX < QUARVO_PYBIND11_OLDEST ||            \
    PYBIND11_VERSION_HEX > QUARVO_PYBIND11_NEWEST
#error "quarvo builds its instances in pybind11's private instance layout and is tested with pybind11 3.0.2 to 3.1.0 only: build it with a pybind11 of that range (pip install 'pybind11>=3.0.2,<=3.1.0')"
#endif

namespace quarvo_py::layout_checks {

using pybind11::detail::instance;

/* An instance is the object header, then the value pointer and the
 * holder's place of the simple layout, read and written in place. */
static_assert(std::is_standard_layout_v<instance>,
              "pybind11's instance is no longer a standard-layout record");
static_assert(offsetof(instance, simple_value_holder) == sizeof(PyObject),
              "pybind11's instance no longer starts its value and holder after the object header");
/* The holder's place is two pointers: a unique_ptr holder (Value, Type)
 * uses the first, the second is the spare one where a kind lies; a
 * shared_ptr holder (Document) fills both. */
static_assert(pybind11::detail::instance_simple_holder_in_ptrs() == 2,
              "pybind11's simple layout no longer keeps two pointers for the holder");
static_assert(sizeof(instance::simple_value_holder) == 3 * sizeof(void *),
              "pybind11's simple layout is no longer a value pointer and two holder pointers");
static_assert(sizeof(std::unique_ptr<int>) == sizeof(void *),
              "the default holder is no longer one pointer");
static_assert(sizeof(std::shared_ptr<int>) == 2 * sizeof(void *),
              "a shared_ptr holder no longer fills the holder's place exactly");

} // namespace quarvo_py::layout_checks

#endif /* QUARVO_PY_LIBRARY_CHECKS_H */
