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
#include "instances.h"
#include "slots.h"
#include "value.h"

namespace py = pybind11;

/* A const member of PyValue bound with self taken by reference. Bound as a
 * member-function pointer, pybind11 takes self as a pointer and lets None
 * through as null, so Value.size(None) would crash; a reference refuses
 * None with the usual TypeError. The rendered signature is the same. */
template <auto Member> struct quarvo_py_self;
template <typename R, typename... A, R (PyValue::*Member)(A...) const>
struct quarvo_py_self<Member> {
    static R call(const PyValue &self, A... args) { return (self.*Member)(std::forward<A>(args)...); }
};
template <auto Member> constexpr auto quarvo_py_member = &quarvo_py_self<Member>::call;

PYBIND11_MODULE(quarvo, m) {
    /* The entry point refuses sub-interpreters (interp_compat.h), but an
     * interpreter may run the body without calling it again: 3.13 keeps the
     * module's definition from the first load and executes it anew in a
     * legacy sub-interpreter. So the body refuses them too, before it
     * records anything. */
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        throw py::import_error("module quarvo does not support loading in subinterpreters");
    }
    /* The body runs once per interpreter, and sub-interpreters are refused
     * (interp_compat.h); it runs again only in a program that embeds Python
     * and starts a new interpreter after finalising the last one. The
     * state recorded below is then recorded anew, and the released
     * instances kept for reuse, which belong to the interpreter that ended,
     * are forgotten without being touched. */
    quarvo_py::forget_kept_instances();

    m.doc() = "quarvo: high-performance JSON parser bindings";

    py::enum_<quarvo_type_t> kind(m, "Type");
    kind
        .value("NULL", QUARVO_NULL)
        .value("BOOL", QUARVO_BOOL)
        .value("NUMBER", QUARVO_NUMBER)
        .value("STRING", QUARVO_STRING)
        .value("ARRAY", QUARVO_ARRAY)
        .value("OBJECT", QUARVO_OBJECT)
        .export_values();

    py::class_<PyDocument, std::shared_ptr<PyDocument>> document(m, "Document");
    document.def_property_readonly("is_valid", &quarvo_py_doc_is_valid)
        .def_property_readonly("error", &quarvo_py_doc_error)
        .def_property_readonly("error_offset", &quarvo_py_doc_error_offset)
        .def_property_readonly("root", &quarvo_py_doc_root);

    py::class_<PyValue> value(m, "Value");
    value.def_property_readonly("type", quarvo_py_member<&PyValue::type>)
        .def_property_readonly("is_null", quarvo_py_member<&PyValue::is_null>)
        .def("get_bool", quarvo_py_member<&PyValue::get_bool>)
        .def("get_num", quarvo_py_member<&PyValue::get_num>)
        .def("get_int", quarvo_py_member<&PyValue::get_int>)
        .def("get_str", quarvo_py_member<&PyValue::get_str>)
        .def("size", quarvo_py_member<&PyValue::size>)
        .def("get", quarvo_py_member<&PyValue::get>)
        .def("get_index", quarvo_py_member<&PyValue::get_index>)
        .def("pointer", quarvo_py_member<&PyValue::pointer>)
        .def("__len__", quarvo_py_member<&PyValue::size>)
        .def("__getitem__", &quarvo_py_value_getitem_key)
        .def("__getitem__", &quarvo_py_value_getitem_index)
        .def("__contains__", &quarvo_py_value_contains)
        .def("keys", &quarvo_py_value_keys_list)
        .def("values", &quarvo_py_value_values_list)
        .def("items", &quarvo_py_value_items_list);

    m.def("parse", &quarvo_py_parse);
    m.def("read_file", &quarvo_py_read_file);

    quarvo_py_classes.kind = reinterpret_cast<PyTypeObject *>(kind.ptr());
    quarvo_py_classes.document = reinterpret_cast<PyTypeObject *>(document.ptr());
    quarvo_py_classes.value = reinterpret_cast<PyTypeObject *>(value.ptr());
    quarvo_py_install_shortcuts(m.attr("parse").ptr());
}
