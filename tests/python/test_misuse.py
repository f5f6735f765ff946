"""What plain Python can do to the module's objects beyond their use --
initialise a kind again, pickle or copy by any protocol, reassign
`__class__`, load the module in a sub-interpreter, tie a Document into a
reference cycle -- ends in a clean exception or works, and the process goes
on. Cases that took the interpreter down run in a child interpreter, so that
a crash fails that case alone."""

import gc
import json
import os
import pickle
import shutil
import subprocess
import sys
import sysconfig
import textwrap
import weakref

import pytest

import quarvo


def run_child(code):
    """Run code in a new interpreter that imports quarvo as this one does;
    its standard output as lines. Fails on a non-zero exit, showing how it
    ended."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    result = subprocess.run([sys.executable, "-c", "import quarvo\n" + textwrap.dedent(code)],
                            capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 0, (
        f"the child ended with status {result.returncode} after printing {result.stdout[-500:]!r}: "
        f"{result.stderr.strip()[-500:]}")
    return result.stdout.splitlines()


# A kind read from a Value (made in place, unknown to the binding library),
# one made by calling the class, and a member of the class.
KINDS = ["quarvo.parse('{}').root.type", "quarvo.Type(5)", "quarvo.Type.OBJECT"]
REMAKES = ["k.__init__(0)", "k.__setstate__(1)", "quarvo.Type.__init__(k, 2)",
           "quarvo.Type.__setstate__(k, 3)", "k.__init__('not a value')"]


@pytest.mark.parametrize("make", KINDS)
def test_a_kind_initialised_again_keeps_its_value(make):
    # A kind made in place used to be rebuilt over its own memory: "double
    # free or corruption" when it was released.
    lines = run_child(f"""
        import gc
        for remake in {REMAKES!r}:
            k = {make}
            exec(remake)
            print(repr(k), int(k), k == quarvo.OBJECT, hash(k) == hash(quarvo.OBJECT))
            del k
            gc.collect()
        print(quarvo.parse('[5]').root[0].get_num())
    """)
    assert lines == ["<Type.OBJECT: 5> 5 True True"] * len(REMAKES) + ["5.0"]


# Each way to ask for a copy: pickle's protocols (0 and 1 ended the process
# with std::terminate), the reduce methods, and the copy module.
COPIES = [f"pickle.dumps(o, {p})" for p in range(pickle.HIGHEST_PROTOCOL + 1)] + [
    "o.__reduce__()", "o.__reduce_ex__(0)", "o.__reduce_ex__(2)", "copy.copy(o)", "copy.deepcopy(o)"]


@pytest.mark.parametrize("make", ["quarvo.parse('[1]').root", "quarvo.parse('[1]')"])
def test_values_and_documents_cannot_be_copied(make):
    lines = run_child(f"""
        import copy, pickle
        o = {make}
        for how in {COPIES!r}:
            try:
                eval(how)
                print(how, "returned")
            except TypeError as e:
                print(how, "TypeError", "cannot pickle" in str(e))
        print(quarvo.parse('[1]').root[0].get_num())
    """)
    assert lines == [f"{how} TypeError True" for how in COPIES] + ["1.0"]


def test_kinds_pickle_and_copy_by_value():
    lines = run_child(f"""
        import copy, pickle
        for k in (quarvo.parse('"s"').root.type, quarvo.Type.ARRAY, quarvo.Type(0)):
            back = [pickle.loads(pickle.dumps(k, p)) for p in range({pickle.HIGHEST_PROTOCOL + 1})]
            back += [copy.copy(k), copy.deepcopy(k)]
            print(sorted({{repr(b) for b in back}}), all(type(b) is quarvo.Type and b == k for b in back))
    """)
    assert lines == ["['<Type.STRING: 3>'] True", "['<Type.ARRAY: 4>'] True", "['<Type.NULL: 0>'] True"]


OBJECTS = [("quarvo.parse('[1]').root", "Value"), ("quarvo.parse('[1]')", "Document"),
           ("quarvo.parse('[1]').root.type", "Type"), ("quarvo.Type.NULL", "Type")]


@pytest.mark.parametrize("make,name", OBJECTS)
def test_class_assignment_is_refused(make, name):
    # The classes share one instance layout, so the interpreter allowed it,
    # and the next release handed the instance to the wrong deallocator.
    classes = ["quarvo.Value", "quarvo.Document", "quarvo.Type"]
    classes.remove(f"quarvo.{name}")
    lines = run_child(f"""
        import gc
        for cls in {classes!r}:
            for how in ("o.__class__ = {{}}", "object.__setattr__(o, '__class__', {{}})"):
                o = {make}
                try:
                    exec(how.format(cls))
                    print("assigned")
                except TypeError:
                    print(type(o).__name__)
                del o
                gc.collect()
        print(quarvo.parse('[1]').root[0].get_num())
    """)
    assert lines == [name] * 4 + ["1.0"]


def test_class_attributes_deleted():
    # The module keeps using some registered functions after the body ran
    # (Type's __init__ to make a member, Value's __getitem__, __len__ and
    # __contains__ for arguments its shortcuts leave to them); deleting the
    # class attribute freed them.
    lines = run_child("""
        import gc
        for cls, name in [(quarvo.Type, "__init__"), (quarvo.Value, "__getitem__"),
                          (quarvo.Value, "__len__"), (quarvo.Value, "__contains__")]:
            delattr(cls, name)
        gc.collect()
        v = quarvo.parse('[1, {"a": 2}]').root
        for call in ("quarvo.Type(3)", "quarvo.Type(value=4)", "v[0]", "len(v)", "'a' in v[1]"):
            try:
                print(call, eval(call))
            except TypeError:
                print(call, "TypeError")
    """)
    # Type(3) still makes its member in __new__, then finds no __init__.
    assert lines == ["quarvo.Type(3) TypeError", "quarvo.Type(value=4) TypeError", "v[0] TypeError",
                     "len(v) TypeError", "'a' in v[1] TypeError"]


@pytest.mark.parametrize("name", ["get_num", "type"])
def test_the_class_attributes_types_make_no_instances(name):
    # A method's or property's class attribute is an object of the module's
    # own type; one made by calling that type held no function to call.
    lines = run_child(f"""
        entry_type = type(quarvo.Value.__dict__[{name!r}])
        try:
            entry = entry_type()
            print("made", entry.__get__(quarvo.parse('[1]').root, quarvo.Value))
        except TypeError:
            print("TypeError")
        print(quarvo.parse('[1]').root[0].get_num())
    """)
    assert lines == ["TypeError", "1.0"]


def test_legacy_sub_interpreter_refused_and_the_main_one_untouched(tmp_path):
    # A legacy sub-interpreter (Py_NewInterpreter) loaded the module on 3.12
    # and 3.13, and its end left the main interpreter's classes dangling.
    pytest.importorskip("_testcapi", reason="this interpreter has no _testcapi module")
    where = os.path.dirname(quarvo.__file__)
    report = tmp_path / "report"
    inner = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {where!r})
        try:
            import quarvo
        except ImportError as e:
            outcome = f"ImportError: {{e}}"
        else:
            outcome = "imported"
        with open({str(report)!r}, "w") as f:
            f.write(outcome)
    """)
    lines = run_child(f"""
        import _testcapi
        before = quarvo.parse('{{"a": [1, 2]}}').root
        first = before["a"]
        print(_testcapi.run_in_subinterp({inner!r}))
        print(open({str(report)!r}).read())
        after = quarvo.parse('[5]').root
        print(len(first), first[1].get_num(), "a" in before, before.type == quarvo.OBJECT,
              len(after), after[0].get_num(), [v.get_num() for v in first], quarvo.parse(b'[').error)
    """)
    assert lines == ["0", "ImportError: module quarvo does not support loading in subinterpreters",
                     "2 2.0 True True 1 5.0 [1.0, 2.0] unclosed container"]


@pytest.mark.parametrize("make", [str, bytes])
def test_a_cycle_through_the_input_is_collected(make):
    # An instance of a subclass of str or bytes can hold a Value of the very
    # Document parsed from it; the Document (outside cycle collection) kept
    # both alive for good.
    class Text(make):
        pass

    text = Text('{"k": [1, "x"]}' if make is str else b'{"k": [1, "x"]}')
    doc = quarvo.parse(text)
    text.keep = doc.root["k"]
    assert text.keep[1].get_str() == "x"
    document_gone = weakref.ref(doc)
    del text, doc
    gc.collect()
    assert document_gone() is None


EMBEDDING = r"""
#include <Python.h>
#include <stdio.h>

int main(void) {
    for (int round = 1; round <= 2; round++) {
        Py_Initialize();
        if (PyRun_SimpleString(CODE) != 0) {
            return 1;
        }
        Py_Finalize();
    }
    return 0;
}
"""


def test_an_embedded_interpreter_started_again(tmp_path):
    # A program that embeds Python may finalise the interpreter and start a
    # new one, which runs the module body again: the module then works as
    # in the first, its classes those of the new interpreter and no
    # released instance of the first one reused.
    libdir, library = sysconfig.get_config_var("LIBDIR"), sysconfig.get_config_var("LDLIBRARY")
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not (compiler and libdir and library and sysconfig.get_config_var("Py_ENABLE_SHARED")):
        pytest.skip("needs a C compiler and this interpreter's shared library")
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {os.path.dirname(quarvo.__file__)!r})
        import quarvo
        doc = quarvo.parse('{{"a": [1.5, "x", null], "b": {{}}}}')
        # Enough Values, kinds and Documents made and dropped to fill the
        # store of released ones, which the next interpreter must not use.
        for _ in range(3):
            kept = [(v, v.type, quarvo.parse(b"[]")) for v in doc.root["a"].values() * 500]
        print(doc.root["a"][0].get_num(), [k for k, v in doc.root.items()], doc.root["a"][2].type,
              type(doc.root["b"].type) is quarvo.Type, flush=True)
    """)
    source = tmp_path / "embed.c"
    # JSON's string escapes are valid C for ASCII text.
    source.write_text(f"#define CODE {json.dumps(code)}\n" + EMBEDDING)
    program = tmp_path / "embed"
    name = library.removeprefix("lib").partition(".so")[0]
    subprocess.run([compiler, str(source), "-o", str(program), f"-I{sysconfig.get_paths()['include']}",
                    f"-L{libdir}", f"-l{name}", f"-Wl,-rpath,{libdir}"], check=True,
                   capture_output=True)
    env = dict(os.environ, PYTHONHOME=sys.base_prefix)
    env.pop("PYTHONPATH", None)
    result = subprocess.run([str(program)], capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr[-500:]
    assert result.stdout.splitlines() == ["1.5 ['a', 'b'] Type.NULL True"] * 2
