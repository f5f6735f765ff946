"""Type information for the quarvo extension module.

The module is compiled, so type checkers cannot read its signatures; this
stub package describes them. Keys and JSON Pointer paths are accepted as str
(passed as UTF-8) or as bytes/bytearray (passed unchanged); positions are
non-negative ints or objects with __index__.
"""

from abc import abstractmethod
from typing import ClassVar, NoReturn, SupportsIndex, SupportsInt, overload

_Text = str | bytes | bytearray

class _BindingType(type):
    """The metaclass of the module's classes, from the binding library."""

class Type(metaclass=_BindingType):
    """The kind of a value. The members are also exported at module level."""

    NULL: ClassVar[Type]
    BOOL: ClassVar[Type]
    NUMBER: ClassVar[Type]
    STRING: ClassVar[Type]
    ARRAY: ClassVar[Type]
    OBJECT: ClassVar[Type]
    __members__: ClassVar[dict[str, Type]]

    def __init__(self, value: SupportsInt, /) -> None: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: SupportsInt, /) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

NULL: Type
BOOL: Type
NUMBER: Type
STRING: Type
ARRAY: Type
OBJECT: Type

class Document(metaclass=_BindingType):
    """A parsed text; invalid input gives an invalid Document, not an exception."""

    # Documents come only from parse and read_file: calling the class raises
    # TypeError, which the abstract constructor makes a type error too.
    @abstractmethod
    def __init__(self, *args: NoReturn, **kwargs: NoReturn) -> None: ...

    @property
    def is_valid(self) -> bool: ...
    @property
    def error(self) -> str: ...
    @property
    def error_offset(self) -> int: ...
    @property
    def root(self) -> Value:
        """Raises RuntimeError "invalid document" when is_valid is False."""

class Value(metaclass=_BindingType):
    """One value of a Document; keeps its Document alive."""

    # Values come only from Document.root and navigation.
    @abstractmethod
    def __init__(self, *args: NoReturn, **kwargs: NoReturn) -> None: ...

    @property
    def type(self) -> Type: ...
    @property
    def is_null(self) -> bool: ...
    def get_bool(self) -> bool:
        """RuntimeError "value is not a boolean" for any other kind."""
    def get_num(self) -> float:
        """RuntimeError "value is not a number" for any other kind."""
    def get_int(self) -> int:
        """The number truncated toward zero, exactly; OverflowError for infinity."""
    def get_str(self) -> str:
        """RuntimeError "value is not a string" for any other kind."""
    def size(self) -> int:
        """Members of an object, elements of an array, else 0."""
    def get(self, key: _Text, /) -> Value:
        """The first member with this key; KeyError when there is none."""
    # Positions are annotated SupportsIndex rather than SupportsInt: a float
    # is refused at run time (TypeError), and this makes it a type error too.
    def get_index(self, position: SupportsIndex, /) -> Value:
        """The element at this position from 0; IndexError past the end."""
    def pointer(self, path: _Text, /) -> Value:
        """The value at this JSON Pointer from here; RuntimeError when none."""
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, key: _Text, /) -> Value: ...
    @overload
    def __getitem__(self, position: SupportsIndex, /) -> Value: ...
    def __contains__(self, key: _Text, /) -> bool: ...
    def keys(self) -> list[str]: ...
    def values(self) -> list[Value]:
        """Elements or member values in text order; [] for a scalar."""
    def items(self) -> list[tuple[str, Value]]: ...

def parse(text: _Text, /) -> Document: ...
def read_file(path: _Text, /) -> Document: ...
