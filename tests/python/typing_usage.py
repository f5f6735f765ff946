"""How code using quarvo type-checks against the shipped stubs.

test_typing.py runs mypy on this file and compares its output with the
`# N:` (note) and `# E:` (error) comments, line by line; it also runs the
file, so every reveal_type shows the type the module really returns. The
module level runs top to bottom; `misuse` is only type-checked, never called.
"""

import sys

import quarvo

if sys.version_info >= (3, 11):
    from typing import reveal_type
else:  # the same function before it joined typing (mypy depends on this package)
    from typing_extensions import reveal_type

doc = quarvo.parse(b'{"a": [1, "x", true, null], "n": 2.5}')
reveal_type(doc)  # N: Revealed type is "quarvo.Document"
reveal_type(doc.is_valid)  # N: Revealed type is "bool"
reveal_type(doc.error)  # N: Revealed type is "str"
reveal_type(doc.error_offset)  # N: Revealed type is "int"
root = doc.root
reveal_type(root)  # N: Revealed type is "quarvo.Value"
reveal_type(root.type)  # N: Revealed type is "quarvo.Type"
reveal_type(root.is_null)  # N: Revealed type is "bool"
reveal_type(root.type == quarvo.OBJECT)  # N: Revealed type is "bool"
reveal_type(quarvo.Type.ARRAY)  # N: Revealed type is "quarvo.Type"
reveal_type(quarvo.Type(4).value)  # N: Revealed type is "int"
reveal_type(quarvo.NULL.name)  # N: Revealed type is "str"
reveal_type(root.get("a"))  # N: Revealed type is "quarvo.Value"
reveal_type(root[b"a"])  # N: Revealed type is "quarvo.Value"
reveal_type(root["a"][0])  # N: Revealed type is "quarvo.Value"
reveal_type(root[bytearray(b"n")])  # N: Revealed type is "quarvo.Value"
reveal_type(quarvo.parse(b"[1]").root.get_index(0))  # N: Revealed type is "quarvo.Value"
reveal_type(root.pointer("/a/1"))  # N: Revealed type is "quarvo.Value"
reveal_type(root.pointer("/a/1").get_str())  # N: Revealed type is "str"
reveal_type(root.pointer("/a/0").get_int())  # N: Revealed type is "int"
reveal_type(root["n"].get_num())  # N: Revealed type is "float"
reveal_type(root.pointer(b"/a/2").get_bool())  # N: Revealed type is "bool"
reveal_type(root.size())  # N: Revealed type is "int"
reveal_type(len(root))  # N: Revealed type is "int"
reveal_type("a" in root)  # N: Revealed type is "bool"
reveal_type(root.keys())  # N: Revealed type is "list[str]"
reveal_type(root.keys()[0])  # N: Revealed type is "str"
reveal_type(root.values())  # N: Revealed type is "list[quarvo.Value]"
reveal_type(root.values()[0])  # N: Revealed type is "quarvo.Value"
reveal_type(root.items())  # N: Revealed type is "list[tuple[str, quarvo.Value]]"
reveal_type(root.items()[0])  # N: Revealed type is "tuple[str, quarvo.Value]"
reveal_type(quarvo.parse(bytearray(b"[]")))  # N: Revealed type is "quarvo.Document"
# Loops over an array, which run through the sequence protocol.
reveal_type([x for x in root["a"]])  # N: Revealed type is "list[quarvo.Value]"
reveal_type(list(root["a"]))  # N: Revealed type is "list[quarvo.Value]"
reveal_type(list(enumerate(root["a"]))[1])  # N: Revealed type is "tuple[int, quarvo.Value]"
reveal_type(next(iter(root["a"])))  # N: Revealed type is "quarvo.Value"


def misuse(doc: quarvo.Document, value: quarvo.Value) -> None:
    quarvo.Document()  # E: Cannot instantiate abstract class "Document" with abstract attribute "__init__"  [abstract]
    value.type()  # E: "Type" not callable  [operator]
    doc.root()  # E: "Value" not callable  [operator]
    value.get_index(1.5)  # E: Argument 1 to "get_index" of "Value" has incompatible type "float"; expected "SupportsIndex"  [arg-type]
    value.get(1)  # E: Argument 1 to "get" of "Value" has incompatible type "int"; expected "str | bytes | bytearray"  [arg-type]
    1 in value  # E: Unsupported operand types for in ("int" and "Value")  [operator]
    for _ in doc:  # E: "Document" has no attribute "__iter__" (not iterable)  [attr-defined]
        pass
    quarvo.read_file(3)  # E: Argument 1 to "read_file" has incompatible type "int"; expected "str | bytes | bytearray"  [arg-type]
    doc.error_offset = 0  # E: Property "error_offset" defined in "Document" is read-only  [misc]
