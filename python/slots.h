/*
 * Direct entry points for the common calls on a Value, a Type and a
 * Document: type slots for the operators, and a first entry for the
 * registered methods and properties that handles their plain calls (see
 * slots.cpp).
 */
#ifndef QUARVO_PY_SLOTS_H
#define QUARVO_PY_SLOTS_H

#include <Python.h>

/* Installs them on the classes recorded in quarvo_py_classes and on the
 * registered function `parse`. Called once, by the module body, after every
 * registration. */
void quarvo_py_install_shortcuts(PyObject *parse);

#endif /* QUARVO_PY_SLOTS_H */
