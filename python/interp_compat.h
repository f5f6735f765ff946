/*
 * Keeping the interpreter version check reachable.
 *
 * The module is built for one interpreter release (3.10, 3.11, 3.12 or
 * 3.13). Imported into any other, it must fail with the entry point's clear
 * ImportError ("Python version mismatch: ..."), not with the dynamic
 * loader's "undefined symbol". But the binding library refers to functions
 * that exist in the release it was built for and not in some other one, and
 * Python loads extension modules with every symbol bound at once, so that
 * one reference alone would stop the load before the entry point could run:
 *
 * - built for 3.10 to 3.12: the thread-state accessor calls a private
 *   interpreter function that 3.13 no longer exports;
 * - built for 3.11 on: the call protocol's entry point, which 3.10 has only
 *   as an inline function of its headers;
 * - built for 3.13: the thread-state accessor and the managed-dictionary
 *   functions that 3.13 added.
 *
 * Declaring those references weak lets the load succeed everywhere: under
 * the release the module was built for they bind as usual; elsewhere they
 * stay null and are never called, because the version check is the first
 * thing the entry point does and it returns before any other code of the
 * binding library runs.
 *
 * Every translation unit of the module includes this header, since a single
 * strong reference would make the symbol required again.
 */
#ifndef QUARVO_PY_INTERP_COMPAT_H
#define QUARVO_PY_INTERP_COMPAT_H

#include <pybind11/pybind11.h>

#include "library_checks.h" /* the binding library releases the module is built with */

#if defined(__GNUC__) && defined(__ELF__)
#if PY_VERSION_HEX < 0x030D0000
#pragma weak _PyThreadState_UncheckedGet
#endif
#if PY_VERSION_HEX >= 0x030B0000
#pragma weak PyObject_Vectorcall
#endif
#if PY_VERSION_HEX >= 0x030D0000
#pragma weak PyThreadState_GetUnchecked
#pragma weak PyObject_ClearManagedDict
#pragma weak PyObject_VisitManagedDict
#endif
#endif

/*
 * Refusing sub-interpreters, on every release.
 *
 * The module keeps process-wide state: its classes and the registered
 * functions its shortcuts fall back on, recorded by the module body, and
 * released instances kept for reuse. A second run of the body in another
 * interpreter would point all of it at objects that die with that
 * interpreter. From 3.12 on the module definition says it does not support
 * sub-interpreters, but the interpreter enforces that only for isolated
 * ones: a legacy sub-interpreter (Py_NewInterpreter, as servers that run
 * each application in its own use) loads it all the same. Before 3.12
 * there is no such declaration, and the binding library's set-up, run
 * inside a sub-interpreter, waits forever for the lock its own thread
 * holds. So the entry point itself refuses any interpreter but the main
 * one, right after the version check and before any code of the binding
 * library runs, with the message 3.12 gives an isolated one.
 */
#undef PYBIND11_CHECK_PYTHON_VERSION
#define PYBIND11_CHECK_PYTHON_VERSION                                                             \
    {                                                                                             \
        const char *compiled_ver                                                                  \
            = PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);        \
        const char *runtime_ver = Py_GetVersion();                                                \
        size_t len = std::strlen(compiled_ver);                                                   \
        if (std::strncmp(runtime_ver, compiled_ver, len) != 0                                     \
            || (runtime_ver[len] >= '0' && runtime_ver[len] <= '9')) {                            \
            PyErr_Format(PyExc_ImportError,                                                       \
                         "Python version mismatch: module was compiled for Python %s, "           \
                         "but the interpreter version is incompatible: %s.",                      \
                         compiled_ver,                                                            \
                         runtime_ver);                                                            \
            return nullptr;                                                                       \
        }                                                                                         \
        if (PyInterpreterState_Get() != PyInterpreterState_Main()) {                              \
            PyErr_SetString(PyExc_ImportError,                                                    \
                            "module quarvo does not support loading in subinterpreters");         \
            return nullptr;                                                                       \
        }                                                                                         \
    }

#endif /* QUARVO_PY_INTERP_COMPAT_H */
