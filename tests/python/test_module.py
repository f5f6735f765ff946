"""The module as the interpreter and a Python user see it: its names, the
Type enumeration, the two classes, the generated signatures and the import
machinery (module cache, version check, sub-interpreter refusal)."""

import glob
import importlib
import operator
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import quarvo

TYPE_MEMBERS = [("NULL", 0), ("BOOL", 1), ("NUMBER", 2), ("STRING", 3), ("ARRAY", 4), ("OBJECT", 5)]


class TestModuleObject:
    def test_docstring_is_one_line_naming_the_module(self):
        doc = quarvo.__doc__
        assert doc.startswith("quarvo: ")
        assert "high-performance JSON parser bindings" in doc
        assert "\n" not in doc

    def test_public_names_are_exactly_the_registered_ones(self):
        public = {n for n in vars(quarvo) if not n.startswith("_")}
        assert public == {"Type", "Document", "Value", "parse", "read_file"} | {
            name for name, _ in TYPE_MEMBERS
        }

    def test_example_walk(self):
        doc = quarvo.parse('{"a":[1,"x"]}')
        assert doc.root.get("a").get_index(1).get_str() == "x"

    @pytest.mark.parametrize("cls", [quarvo.Document, quarvo.Value])
    def test_classes_have_no_constructor(self, cls):
        with pytest.raises(TypeError, match=f"^quarvo.{cls.__name__}: No constructor defined!$"):
            cls()

    # __new__ alone would make an instance without its object, which the
    # first property or method read from uninitialised memory (a Document's
    # `error` crashed the interpreter, a Type read as <Type.???: garbage>).
    @pytest.mark.parametrize("cls", [quarvo.Document, quarvo.Value, quarvo.Type])
    def test_no_instance_made_by_new_alone(self, cls):
        with pytest.raises(TypeError):
            cls.__new__(cls)

    def test_type_new_with_a_value_makes_that_member(self):
        made = quarvo.Type.__new__(quarvo.Type, 3)
        assert made == quarvo.Type.STRING and repr(made) == "<Type.STRING: 3>"

    @pytest.mark.parametrize("cls", [quarvo.Document, quarvo.Value])
    def test_classes_have_no_docstring(self, cls):
        assert cls.__doc__ is None


class TestTypeEnum:
    @pytest.mark.parametrize("name,value", TYPE_MEMBERS)
    def test_member(self, name, value):
        member = getattr(quarvo.Type, name)
        assert getattr(quarvo, name) is member
        assert int(member) == value
        assert member.value == value
        assert member == value
        assert quarvo.Type(value) == member
        assert member.name == name

    def test_members_in_registration_order(self):
        assert list(quarvo.Type.__members__) == [name for name, _ in TYPE_MEMBERS]

    def test_distinct_members_differ(self):
        assert quarvo.Type.ARRAY != quarvo.Type.OBJECT
        assert quarvo.Type.ARRAY != 5

    @pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge,
                                    operator.or_, operator.add])
    def test_no_ordering_or_arithmetic(self, op):
        with pytest.raises(TypeError):
            op(quarvo.Type.BOOL, quarvo.Type.NUMBER)

    def test_value_type_is_a_new_equal_object_each_read(self):
        root = quarvo.parse("{}").root
        first, second = root.type, root.type
        assert isinstance(first, quarvo.Type)
        assert first == quarvo.OBJECT and second == quarvo.OBJECT
        assert first is not second
        assert first is not quarvo.Type.OBJECT


class TestProperties:
    DOC_PROPS = ["is_valid", "error", "error_offset", "root"]
    VALUE_PROPS = ["type", "is_null"]

    @pytest.mark.parametrize("cls,name", [("Document", n) for n in DOC_PROPS]
                             + [("Value", n) for n in VALUE_PROPS])
    def test_is_a_read_only_property(self, cls, name):
        prop = vars(getattr(quarvo, cls))[name]
        assert isinstance(prop, property)
        assert prop.fset is None

    @pytest.mark.parametrize("name", DOC_PROPS)
    def test_document_property_result_is_not_callable(self, name):
        doc = quarvo.parse("[null]")
        with pytest.raises(TypeError):
            getattr(doc, name)()

    @pytest.mark.parametrize("name", VALUE_PROPS)
    def test_value_property_result_is_not_callable(self, name):
        value = quarvo.parse("[null]").root
        with pytest.raises(TypeError):
            getattr(value, name)()

    @pytest.mark.parametrize("make", [lambda: quarvo.parse("[]"), lambda: quarvo.parse("[]").root])
    def test_no_new_attributes(self, make):
        obj = make()
        with pytest.raises(AttributeError):
            obj.extra = 1

    def test_values_compare_by_identity_only(self):
        doc = quarvo.parse("[1]")
        a, b = doc.root, doc.root
        assert a is not b
        assert a != b


class TestSignatures:
    VALUE = "quarvo.Value"
    INT = "typing.SupportsInt | typing.SupportsIndex"

    @pytest.mark.parametrize("func,expected", [
        (lambda: quarvo.Value.get, f"get(self: {VALUE}, arg0: str) -> {VALUE}"),
        (lambda: quarvo.Value.get_index, f"get_index(self: {VALUE}, arg0: {INT}) -> {VALUE}"),
        (lambda: quarvo.Value.pointer, f"pointer(self: {VALUE}, arg0: str) -> {VALUE}"),
        (lambda: quarvo.Value.get_int, f"get_int(self: {VALUE}) -> int"),
        (lambda: quarvo.Value.get_num, f"get_num(self: {VALUE}) -> float"),
        (lambda: quarvo.Value.get_str, f"get_str(self: {VALUE}) -> str"),
        (lambda: quarvo.Value.size, f"size(self: {VALUE}) -> int"),
        (lambda: quarvo.Value.keys, f"keys(self: {VALUE}) -> list[str]"),
        (lambda: quarvo.Value.values, f"values(self: {VALUE}) -> list[{VALUE}]"),
        (lambda: quarvo.Value.items, f"items(self: {VALUE}) -> list[tuple[str, {VALUE}]]"),
        (lambda: quarvo.Value.__contains__, f"__contains__(self: {VALUE}, arg0: str) -> bool"),
        (lambda: quarvo.Value.type.fget, f"(arg0: {VALUE}) -> quarvo.Type"),
        (lambda: quarvo.Document.is_valid.fget, "(arg0: quarvo.Document) -> bool"),
        (lambda: quarvo.Document.error_offset.fget, "(arg0: quarvo.Document) -> int"),
        # Rendered before Value is registered, hence the C++ type's own name.
        (lambda: quarvo.Document.root.fget, "(arg0: object) -> PyValue"),
        (lambda: quarvo.parse, "parse(arg0: str) -> quarvo.Document"),
        (lambda: quarvo.read_file, "read_file(arg0: str) -> quarvo.Document"),
    ])
    def test_generated_signature(self, func, expected):
        assert func().__doc__.strip() == expected

    def test_getitem_overloads_key_then_position(self):
        doc = quarvo.Value.__getitem__.__doc__
        key = doc.index(f"1. __getitem__(self: {self.VALUE}, arg0: str) -> {self.VALUE}")
        pos = doc.index(f"2. __getitem__(self: {self.VALUE}, arg0: {self.INT}) -> {self.VALUE}")
        assert key < pos


class TestImport:
    def test_reimport_returns_the_same_module(self):
        assert importlib.import_module("quarvo") is quarvo

    def test_reimport_after_removal_from_sys_modules(self):
        saved = sys.modules.pop("quarvo")
        try:
            again = importlib.import_module("quarvo")
            assert again is saved
            # The body did not run again: the registrations are the same objects.
            assert again.Type is quarvo.Type and again.parse is quarvo.parse
        finally:
            sys.modules["quarvo"] = saved

    def test_sub_interpreter_refused(self):
        where = os.path.dirname(quarvo.__file__)
        failure = _import_in_sub_interpreter(
            f"import sys; sys.path.insert(0, {where!r}); import quarvo")
        assert failure == "ImportError: module quarvo does not support loading in subinterpreters"


def _import_in_sub_interpreter(code):
    """Run code in a new sub-interpreter; its uncaught exception as
    "Class: message", or None. 3.13 names the private module _interpreters
    and returns the failure; earlier releases name it _xxsubinterpreters and
    raise it, as "<class 'Class'>: message"."""
    try:
        import _interpreters as interpreters
    except ImportError:
        interpreters = pytest.importorskip(
            "_xxsubinterpreters", reason="this interpreter has no sub-interpreter API")
    interp = interpreters.create()
    try:
        try:
            failure = interpreters.run_string(interp, code)
        except Exception as e:
            kind, _, message = str(e).partition(": ")
            prefix, suffix = "<class '", "'>"
            assert kind.startswith(prefix) and kind.endswith(suffix), str(e)
            return f"{kind[len(prefix):-len(suffix)]}: {message}"
        return None if failure is None else f"{failure.type.__name__}: {failure.msg}"
    finally:
        interpreters.destroy(interp)


RUNNING = f"{sys.version_info.major}.{sys.version_info.minor}"


def _other_interpreters():
    """Every working CPython of a supported release (3.10 on) other than
    this one, as (path, full version string). pyenv's shims are skipped:
    they fail unless that release is selected, so its installed versions are
    looked at; then the pythonX.Y commands on PATH."""
    names = [f"python3.{m}" for m in range(10, 16) if f"3.{m}" != RUNNING]
    candidates = []
    roots = [os.environ.get("PYENV_ROOT"), os.path.expanduser("~/.pyenv")]
    pyenv = shutil.which("pyenv")
    if pyenv:
        roots.append(subprocess.run([pyenv, "root"], capture_output=True, text=True).stdout.strip())
    for root in filter(None, roots):
        for name in names:
            candidates.extend(sorted(glob.glob(os.path.join(root, "versions", "*", "bin", name))))
    candidates.extend(filter(None, (shutil.which(name) for name in names)))
    found = {}
    for path in dict.fromkeys(candidates):
        run = subprocess.run([path, "-c", "import sys; print(sys.version, end='')"],
                             capture_output=True, text=True)
        release = run.stdout.split(" ")[0].rpartition(".")[0]
        if run.returncode == 0 and release != RUNNING:
            found.setdefault(release, (path, run.stdout))
    return [found[r] for r in sorted(found, key=lambda r: tuple(map(int, r.split("."))))]


OTHER_INTERPRETERS = _other_interpreters()


class TestVersionCheck:
    @pytest.mark.parametrize(
        "python,version",
        OTHER_INTERPRETERS or [pytest.param(None, None, marks=pytest.mark.skip(
            reason=f"no CPython interpreter of a supported release other than {RUNNING} is installed"))],
        ids=[v.split(" ")[0] for _, v in OTHER_INTERPRETERS] or ["none"])
    def test_other_interpreter_refuses_with_version_mismatch(self, tmp_path, python, version):
        shutil.copy(quarvo.__file__, tmp_path / "quarvo.so")
        script = textwrap.dedent(f"""
            import sys
            sys.path.insert(0, {str(tmp_path)!r})
            try:
                import quarvo
            except ImportError as e:
                print(str(e), end="")
            else:
                print("IMPORTED", end="")
        """)
        out = subprocess.run([python, "-c", script], capture_output=True, text=True,
                             check=True).stdout
        assert out == (f"Python version mismatch: module was compiled for Python {RUNNING}, "
                       f"but the interpreter version is incompatible: {version}.")
