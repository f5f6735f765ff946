/*
 * The extension module `quarvo`: registers the Type enumeration, the
 * Document and Value classes and the two loaders, in that order. Import-time
 * checks (interpreter version, refusal of sub-interpreters, the module
 * cache) come with the module definition macro.
 *
 * Nothing is given a docstring or argument names except the module itself;
 * neither class can be constructed from Python.
 */
#include "interp_compat.h" /* first: see there */

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "document.h"
#include "value.h"

namespace py = pybind11;

PYBIND11_MODULE(quarvo, m) {
    m.doc() = "quarvo: high-performance JSON parser bindings";

    py::enum_<quarvo_type_t>(m, "Type")
        .value("NULL", QUARVO_NULL)
        .value("BOOL", QUARVO_BOOL)
        .value("NUMBER", QUARVO_NUMBER)
        .value("STRING", QUARVO_STRING)
        .value("ARRAY", QUARVO_ARRAY)
        .value("OBJECT", QUARVO_OBJECT)
        .export_values();

    py::class_<PyDocument, std::shared_ptr<PyDocument>>(m, "Document")
        .def_property_readonly("is_valid", &quarvo_py_doc_is_valid)
        .def_property_readonly("error", &quarvo_py_doc_error)
        .def_property_readonly("error_offset", &quarvo_py_doc_error_offset)
        .def_property_readonly("root", &quarvo_py_doc_root);

    py::class_<PyValue>(m, "Value")
        .def_property_readonly("type", &PyValue::type)
        .def_property_readonly("is_null", &PyValue::is_null)
        .def("get_bool", &PyValue::get_bool)
        .def("get_num", &PyValue::get_num)
        .def("get_int", &PyValue::get_int)
        .def("get_str", &PyValue::get_str)
        .def("size", &PyValue::size)
        .def("get", &PyValue::get)
        .def("get_index", &PyValue::get_index)
        .def("pointer", &PyValue::pointer)
        .def("__len__", &PyValue::size)
        .def("__getitem__", &quarvo_py_value_getitem_key)
        .def("__getitem__", &quarvo_py_value_getitem_index)
        .def("__contains__", &quarvo_py_value_contains)
        .def("keys", &quarvo_py_value_keys)
        .def("values", &quarvo_py_value_values)
        .def("items", &quarvo_py_value_items);

    m.def("parse", &quarvo_py_parse);
    m.def("read_file", &quarvo_py_read_file);
}
