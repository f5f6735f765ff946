"""Type information for the quarvo extension module.

The module is compiled, so type checkers cannot read its signatures; this
stub package describes them, with a one-line docstring for each member that
editors show on hover. Keys and JSON Pointer paths are accepted as str
(passed as UTF-8) or as bytes/bytearray (passed unchanged); positions are
non-negative ints or objects with __index__.
"""

from abc import abstractmethod
from collections.abc import Iterator
from typing import ClassVar, NoReturn, SupportsIndex, SupportsInt, overload

_Text = str | bytes | bytearray

class _BindingType(type):
    """The metaclass of the module's classes, from the binding library."""

class Type(metaclass=_BindingType):
    """The kind of a value. The members are also exported at module level."""

    NULL: ClassVar[Type]
    """JSON null (0)."""
    BOOL: ClassVar[Type]
    """true or false (1)."""
    NUMBER: ClassVar[Type]
    """A number, read as a double (2)."""
    STRING: ClassVar[Type]
    """A string (3)."""
    ARRAY: ClassVar[Type]
    """An array (4)."""
    OBJECT: ClassVar[Type]
    """An object (5)."""
    __members__: ClassVar[dict[str, Type]]
    """Every member by name, in the order NULL ... OBJECT."""

    def __init__(self, value: SupportsInt, /) -> None:
        """The member with this number; any other int gives a nameless Type ("???")."""
    def __eq__(self, other: object, /) -> bool:
        """True for the same member or its number; members are not ordered."""
    def __ne__(self, other: object, /) -> bool:
        """The opposite of ==."""
    def __hash__(self) -> int:
        """The hash of the member's number."""
    def __int__(self) -> int:
        """The member's number (NULL 0 ... OBJECT 5)."""
    def __index__(self) -> int:
        """The member's number, for use as an index."""
    def __getstate__(self) -> int:
        """The member's number, for pickling."""
    def __setstate__(self, state: SupportsInt, /) -> None:
        """Restores a member from its number, for unpickling."""
    @property
    def name(self) -> str:
        """The member's name, e.g. "ARRAY" ("???" for a number that has none)."""
    @property
    def value(self) -> int:
        """The member's number (NULL 0 ... OBJECT 5)."""

NULL: Type
"""Type.NULL: JSON null."""
BOOL: Type
"""Type.BOOL: true or false."""
NUMBER: Type
"""Type.NUMBER: a number."""
STRING: Type
"""Type.STRING: a string."""
ARRAY: Type
"""Type.ARRAY: an array."""
OBJECT: Type
"""Type.OBJECT: an object."""

class Document(metaclass=_BindingType):
    """A parsed text; invalid input gives an invalid Document, not an exception."""

    # Documents come only from parse and read_file: calling the class raises
    # TypeError, which the abstract constructor makes a type error too.
    @abstractmethod
    def __init__(self, *args: NoReturn, **kwargs: NoReturn) -> None:
        """No constructor: raises TypeError; use parse or read_file."""

    @property
    def is_valid(self) -> bool:
        """True when the text was valid JSON; never raises."""
    @property
    def error(self) -> str:
        """The parse error's message, "success" when valid; never raises."""
    @property
    def error_offset(self) -> int:
        """The byte offset where parsing stopped, 0 when valid; never raises."""
    @property
    def root(self) -> Value:
        """The top-level value; RuntimeError "invalid document" when not is_valid."""

class Value(metaclass=_BindingType):
    """One value of a Document; keeps its Document alive."""

    # Values come only from Document.root and navigation.
    @abstractmethod
    def __init__(self, *args: NoReturn, **kwargs: NoReturn) -> None:
        """No constructor: raises TypeError; start from Document.root."""

    @property
    def type(self) -> Type:
        """The value's kind, a new Type object each read (compare with ==)."""
    @property
    def is_null(self) -> bool:
        """True for JSON null; never raises."""
    def get_bool(self) -> bool:
        """The boolean; RuntimeError "value is not a boolean" for any other kind."""
    def get_num(self) -> float:
        """The number as a float; RuntimeError "value is not a number" for any other kind."""
    def get_int(self) -> int:
        """The number truncated toward zero, exactly; RuntimeError if not a number, OverflowError for infinity."""
    def get_str(self) -> str:
        """The string; RuntimeError "value is not a string" for any other kind."""
    def size(self) -> int:
        """Members of an object, elements of an array, else 0; never raises."""
    def get(self, key: _Text, /) -> Value:
        """The first member with this key; RuntimeError if not an object, KeyError if no such key."""
    # Positions are annotated SupportsIndex rather than SupportsInt: a float
    # is refused at run time (TypeError), and this makes it a type error too.
    def get_index(self, position: SupportsIndex, /) -> Value:
        """The element at this position from 0; RuntimeError if not an array, IndexError past the end."""
    def pointer(self, path: _Text, /) -> Value:
        """The value at this JSON Pointer from here; RuntimeError when it does not resolve."""
    def __len__(self) -> int:
        """Members of an object, elements of an array, else 0; never raises."""
    @overload
    def __getitem__(self, key: _Text, /) -> Value:
        """v[key]: as get(key); RuntimeError if not an object, KeyError if no such key."""
    @overload
    def __getitem__(self, position: SupportsIndex, /) -> Value:
        """v[i]: as get_index(i); RuntimeError if not an array, IndexError past the end."""
    def __contains__(self, key: _Text, /) -> bool:
        """key in v: True when v is an object with that key, False otherwise."""
    # The module defines no __iter__: iter(v), a for loop, list(v) and
    # enumerate(v) go through __getitem__ with 0, 1, 2, ... (the sequence
    # protocol) and end at the IndexError past the last element. Type checkers
    # do not follow that protocol, so the stub declares the iterator it gives;
    # v.__iter__ itself does not exist at run time, and
    # isinstance(v, collections.abc.Iterable) is False.
    def __iter__(self) -> Iterator[Value]:
        """for x in v: an array's elements in order; RuntimeError "value is not an array" for any other kind."""
    def keys(self) -> list[str]:
        """The object's keys in text order; RuntimeError "value is not an object" otherwise."""
    def values(self) -> list[Value]:
        """Elements or member values in text order; [] for a scalar; never raises."""
    def items(self) -> list[tuple[str, Value]]:
        """(key, value) pairs in text order; RuntimeError "value is not an object" otherwise."""

def parse(text: _Text, /) -> Document:
    """Parses str, bytes or bytearray into a Document (invalid JSON is not an error); TypeError for other types."""

def read_file(path: _Text, /) -> Document:
    """Reads and parses the file at path into a Document; RuntimeError when it cannot be read."""
