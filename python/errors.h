/*
 * Raising Python exceptions whose text carries bytes the caller passed in
 * (a key, a JSON Pointer path, a file path).
 *
 * The binding library's usual route for C++ exceptions turns the message
 * into a str through a C string: it stops at the first NUL and fails with
 * UnicodeDecodeError on bytes that are not UTF-8, so the caller would see
 * neither the right exception class nor the whole text. Here the message is
 * decoded as UTF-8 with every undecodable byte shown as a \xNN escape, and
 * the exception is set directly on the interpreter.
 */
#ifndef QUARVO_PY_ERRORS_H
#define QUARVO_PY_ERRORS_H

#include <pybind11/pybind11.h>

#include <new>
#include <string>
#include <string_view>

/* Set `type` with the text prefix + bytes + suffix, bytes kept whole. The
 * error is set even when the message cannot be made (MemoryError then). */
inline void quarvo_py_set_error(PyObject *type, std::string_view prefix, std::string_view bytes,
                                std::string_view suffix) {
    std::string text;
    try {
        text.reserve(prefix.size() + bytes.size() + suffix.size());
        text.append(prefix).append(bytes).append(suffix);
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return;
    }
    PyObject *message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                             "backslashreplace");
    if (message == nullptr) {
        return; /* only MemoryError can get here, and it is set */
    }
    PyErr_SetObject(type, message);
    Py_DECREF(message);
}

/* The same, raised through the binding library. */
[[noreturn]] inline void quarvo_py_raise(PyObject *type, std::string_view prefix,
                                         std::string_view bytes, std::string_view suffix) {
    quarvo_py_set_error(type, prefix, bytes, suffix);
    throw pybind11::error_already_set();
}

#endif /* QUARVO_PY_ERRORS_H */
