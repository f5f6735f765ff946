/*
 * Keeping the interpreter version check reachable.
 *
 * The module is built for one interpreter release (3.12). Imported into any
 * other, it must fail with the entry point's clear ImportError ("Python
 * version mismatch: ..."), not with the dynamic loader's "undefined symbol".
 * The binding library's thread-state accessor for 3.12 calls a private
 * interpreter function that later releases no longer export, and Python
 * loads extension modules with every symbol bound at once, so that one
 * reference alone would stop the load before the entry point could run.
 *
 * Declaring the reference weak lets the load succeed everywhere: under 3.12
 * it binds as usual; elsewhere it stays null and is never called, because
 * the version check is the first thing the entry point does and it returns
 * before any other code of the binding library runs.
 *
 * Every translation unit of the module includes this header, since a single
 * strong reference would make the symbol required again.
 */
#ifndef QUARVO_PY_INTERP_COMPAT_H
#define QUARVO_PY_INTERP_COMPAT_H

#include <pybind11/pybind11.h>

#if PY_VERSION_HEX < 0x030D0000 && defined(__GNUC__) && defined(__ELF__)
#pragma weak _PyThreadState_UncheckedGet
#endif

#endif /* QUARVO_PY_INTERP_COMPAT_H */
