"""Command line of `quarvo`: argument handling, reading input, reporting."""

from __future__ import annotations

import argparse
import contextlib
import io
import os
import shlex
import stat
import sys
from collections.abc import Sequence
from dataclasses import dataclass
from importlib import metadata
from typing import BinaryIO, cast

import quarvo

from quarvo_cli.diagnose import diagnose
from quarvo_cli.render import locate_error, to_json

EXIT_OK = 0  # every file valid, every pointer resolved
EXIT_INVALID = 1  # a file is not valid JSON, or a pointer does not resolve
EXIT_UNREADABLE = 2  # a file cannot be read; also argparse's status for bad usage

PROGRESS_THRESHOLD = 100 * 1000 * 1000  # bytes; larger files show reading progress on a terminal
CHUNK_SIZE = 16 * 1024 * 1024  # bytes read per call from a regular file
MAX_INPUT = 1 << 32  # the parser takes inputs under 4 GiB
STDIN_NAME = "<stdin>"  # how "-" is named in messages

DESCRIPTION = """\
Check JSON files, or print values from one JSON file.

  quarvo FILE...
      Check each FILE. A valid file prints nothing (with -v: "FILE: valid").
      An invalid one is reported on standard error as
          FILE:LINE:COLUMN: error: MESSAGE (byte OFFSET)
      followed by that line and a caret under the column. LINE and COLUMN
      count from 1; COLUMN counts characters, OFFSET counts bytes from 0 and
      is where the parser stopped. Where it stopped only at the end of the
      input, LINE and COLUMN point at the cause: the opening quote of a
      string never closed, or a raw control character in a string. A hint
      comes first for a usual mistake: True, None, NaN and the like, single
      quotes, markup, binary data.

  quarvo FILE -p POINTER [-p POINTER]...
      Print the value at each JSON Pointer in FILE as one line of compact
      JSON, in the order given. The pointer "" is the whole document.
      Every argument not given with -p is a FILE.

  quarvo --lines FILE...
  quarvo --lines FILE -p POINTER [-p POINTER]...
      JSON Lines: each line of FILE is a JSON document of its own (blank
      lines are skipped, the last newline is optional). Every line is
      checked, and each bad one reported as above, with LINE its line in
      the file and OFFSET its byte in the file. With pointers, the values
      of each line are printed in order, one output line per value; a
      pointer that a line does not resolve prints nothing for that line and
      is reported on standard error with the line's number.
"""

EPILOG = """\
FILE "-" reads standard input; after "--" every argument is a FILE, even
one that begins with "-". Files over 100 MB show their reading progress on
standard error when it is a terminal.

exit status: 0 all files valid and all pointers found; 1 a file is invalid or
a pointer is not found; 2 a file cannot be read, or wrong arguments.
"""


class _TooLarge(Exception):
    """A regular file the parser would refuse for its size alone."""


@dataclass(frozen=True)
class _Loaded:
    name: str  # the file's name in messages
    document: quarvo.Document  # always valid


class _Run:
    """What one run of the command remembers across its files: the FILE
    arguments that could not be read and look like JSON Pointers, for the
    hint that ends the run."""

    def __init__(self, files: list[str]) -> None:
        self.several = len(files) > 1
        self.pointer_like: list[str] = []

    def unreadable(self, path: str) -> None:
        """Note a FILE that could not be read. The hint is decided here, once
        reading failed, so that what an argument means never depends on
        what the disk holds."""
        if self.several and (path == "" or path.startswith("/")):
            self.pointer_like.append(path)

    def finish(self) -> None:
        if self.pointer_like:
            named = " ".join(f"-p {shlex.quote(p)}" for p in self.pointer_like)
            _err(f"quarvo: hint: every argument without -p is a FILE; to print values by JSON Pointer, use {named}")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="quarvo",
        description=DESCRIPTION,
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("files", nargs="+", metavar="FILE", help='a JSON file; "-" reads standard input')
    parser.add_argument(
        "-p",
        "--pointer",
        action="append",
        dest="pointers",
        metavar="POINTER",
        help="print the value at POINTER, e.g. /maintainers/1/name; repeat for several (needs exactly one FILE)",
    )
    parser.add_argument(
        "--lines",
        action="store_true",
        help="read each FILE as JSON Lines: one JSON document per line",
    )
    parser.add_argument("-v", "--verbose", action="store_true", help='print "FILE: valid" for each valid file')
    parser.add_argument("--version", action="version", version=f"quarvo {_version()}")
    return parser


def _version() -> str:
    try:
        return metadata.version("quarvo")
    except metadata.PackageNotFoundError:
        return "(not installed)"


def _out(text: str) -> None:
    """A line of results: always UTF-8, whatever the locale; names taken
    from the command line keep their original bytes."""
    sys.stdout.buffer.write(text.encode("utf-8", errors="surrogateescape") + b"\n")


def _err(text: str) -> None:
    sys.stderr.write(text + "\n")


def _name(path: str) -> str:
    """How a FILE argument is named in messages."""
    if path == "-":
        return STDIN_NAME
    return path if path else "''"


def _stderr_is_terminal() -> bool:
    try:
        return sys.stderr is not None and sys.stderr.isatty()
    except (AttributeError, ValueError):  # replaced by an object without isatty, or closed
        return False


def _report(
    name: str, text: bytes | bytearray, error: str, offset: int, line: int | None = None, start: int = 0
) -> None:
    """Report a parse of `text` that failed with the parser's `error` at
    `offset`: the place of the cause, the message and the byte, then the line
    and a caret. `text` is a whole file, or (`line` given) one line of a JSON
    Lines file that begins at byte `start` of the file."""
    found = diagnose(text, error, offset, "file" if line is None else "line")
    where = locate_error(text, found.offset)
    number = where.line if line is None else line
    _err(f"{name}:{number}:{where.column}: error: {found.message} (byte {start + offset})")
    _err(where.excerpt)
    _err(where.caret)


def _new_bytes(size: int) -> tuple[bytes, memoryview]:
    """A new bytes object of `size` bytes (size > 1) and a writable view of
    them, to be filled before the object is used anywhere else. This is how
    the interpreter's own readers build their results; doing it here lets
    the command read a large file in chunks, with progress, into an object
    the parser takes as it is, with no second copy of the text."""
    import ctypes

    make = ctypes.pythonapi.PyBytes_FromStringAndSize
    make.restype = ctypes.py_object
    make.argtypes = [ctypes.c_char_p, ctypes.c_ssize_t]
    data: bytes = make(None, size)
    # A c_char_p made from a bytes object points at the object's own bytes.
    address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
    view = memoryview((ctypes.c_char * size).from_address(address or 0)).cast("B")
    return data, view


def _read_with_progress(stream: BinaryIO, size: int, name: str) -> bytes:
    """The rest of a large regular file, `size` bytes as it stands, read in
    chunks into one bytes object with a progress line on standard error."""
    data, view = _new_bytes(size)
    # Files opened "rb" and standard input's buffer are buffered readers.
    reader = cast(io.BufferedIOBase, stream)
    got = 0
    shown = -1
    try:
        while got < size:
            read = reader.readinto(view[got : min(size, got + CHUNK_SIZE)])
            if not read:
                break
            got += read
            if got * 100 // size != shown:
                shown = got * 100 // size
                sys.stderr.write(f"\rquarvo: reading {name}: {shown}%")
                sys.stderr.flush()
    finally:
        view.release()
        sys.stderr.write("\n")
    # The file changed while read: these copies happen only then.
    if got < size:
        data = data[:got]
    rest = stream.read()
    return data + rest if rest else data


def _read_stream(stream: BinaryIO, name: str) -> bytes | None:
    """The bytes of an open file, or None when the file is a regular one
    that the parser should read by its path itself. A large regular file is
    read here in chunks, with progress, when standard error is a terminal
    (elsewhere, in a log or CI output, the progress would be noise); anything
    that is not a regular file (a pipe, a terminal) is read once, to its end."""
    info = os.fstat(stream.fileno())
    if not stat.S_ISREG(info.st_mode):
        return stream.read()
    size = max(0, info.st_size - stream.tell())
    if size >= MAX_INPUT:
        raise _TooLarge(size)
    if size > PROGRESS_THRESHOLD and _stderr_is_terminal():
        return _read_with_progress(stream, size, name)
    return None


def _load(path: str, run: _Run) -> _Loaded | int:
    """Read and parse one file. On failure the report is printed and the
    exit status returned instead.

    Nothing is copied on the way: a regular file is read by the parser
    itself (quarvo.read_file), or, when large and its progress is shown,
    into one bytes object that the parser reads in place; standard input
    and other streams are read once into bytes, which the parser reads in
    place too."""
    name = _name(path)
    try:
        if path == "-":
            if sys.stdin is None:
                raise OSError("no standard input")
            data = _read_stream(sys.stdin.buffer, name)
            if data is None:
                data = sys.stdin.buffer.read()
        else:
            with open(path, "rb") as stream:
                data = _read_stream(stream, name)
    except OSError as e:
        _err(f"quarvo: error: cannot read {name}: {e.strerror or e}")
        run.unreadable(path)
        return EXIT_UNREADABLE
    except MemoryError:
        _err(f"quarvo: error: cannot read {name}: out of memory")
        return EXIT_UNREADABLE
    except _TooLarge as e:
        _err(f"{name}: error: file of {e.args[0]} bytes is too large (inputs must be under 4 GiB)")
        return EXIT_INVALID

    try:
        # By its path, as bytes: the file's own name even when not UTF-8.
        document = quarvo.parse(data) if data is not None else quarvo.read_file(os.fsencode(path))
    except (RuntimeError, MemoryError) as e:
        _err(f"quarvo: error: cannot parse {name}: {e or 'out of memory'}")
        return EXIT_UNREADABLE
    if not document.is_valid:
        error, offset = document.error, document.error_offset
        if data is None:
            # Read by the parser: the text is read again, only to show where
            # the error is, once the document is gone.
            del document
            try:
                with open(path, "rb") as stream:
                    data = stream.read()
            except OSError:
                data = b""
        _report(name, data, error, offset)
        return EXIT_INVALID
    return _Loaded(name, document)


def _check(path: str, verbose: bool, run: _Run) -> int:
    loaded = _load(path, run)
    if isinstance(loaded, int):
        return loaded
    if verbose:
        _out(f"{loaded.name}: valid")
    return EXIT_OK


def _print_pointers(path: str, pointers: list[str], run: _Run) -> int:
    loaded = _load(path, run)
    if isinstance(loaded, int):
        return loaded
    root = loaded.document.root
    status = EXIT_OK
    for pointer in pointers:
        try:
            # The argument's own bytes, even when they are not UTF-8.
            value = root.pointer(os.fsencode(pointer))
        except RuntimeError:
            _err(f"{loaded.name}: error: json pointer '{pointer}' could not be resolved")
            status = EXIT_INVALID
            continue
        _out(to_json(value))
    return status


# The message of a text that holds nothing but whitespace: in JSON Lines, a
# blank line, which is skipped.
BLANK = "empty input or whitespace only"
LINE_BUFFER = 1 << 20  # bytes read at a time from a JSON Lines file


def _lines(path: str, pointers: list[str] | None, verbose: bool, run: _Run) -> int:
    """Check a JSON Lines file, or print the values at `pointers` of each of
    its lines. The file is read through a buffer one line at a time and
    each line parsed on its own, as read (its newline is whitespace to the
    parser); a bad line is reported before going on to the next."""
    name = _name(path)
    try:
        if path == "-":
            if sys.stdin is None:
                raise OSError("no standard input")
            stream: BinaryIO = sys.stdin.buffer
        else:
            stream = open(path, "rb", buffering=LINE_BUFFER)
    except OSError as e:
        _err(f"quarvo: error: cannot read {name}: {e.strerror or e}")
        run.unreadable(path)
        return EXIT_UNREADABLE
    wanted = [(p, os.fsencode(p)) for p in pointers or []]
    status = EXIT_OK
    number = 0  # of the line at hand, from 1
    start = 0  # byte offset of the line at hand in the file
    try:
        with stream if path != "-" else contextlib.nullcontext(stream):
            for line in stream:
                number += 1
                document = quarvo.parse(line)
                if not document.is_valid:
                    # Parsed again without its newline, so that an error at
                    # the end of the text is placed on this line: rare, and
                    # the valid lines never pay for the copy.
                    text = line[:-1] if line.endswith(b"\n") else line
                    document = quarvo.parse(text)
                    if document.error != BLANK:
                        _report(name, text, document.error, document.error_offset, number, start)
                        status = EXIT_INVALID
                elif wanted:
                    root = document.root
                    for pointer, encoded in wanted:
                        try:
                            value = root.pointer(encoded)
                        except RuntimeError:
                            _err(f"{name}:{number}: error: json pointer '{pointer}' could not be resolved")
                            status = EXIT_INVALID
                            continue
                        _out(to_json(value))
                start += len(line)
    except OSError as e:
        _err(f"quarvo: error: cannot read {name}: {e.strerror or e}")
        return EXIT_UNREADABLE
    if verbose and status == EXIT_OK and not wanted:
        _out(f"{name}: valid")
    return status


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command with `argv` (default: the process's arguments) and
    return its exit status."""
    parser = _parser()
    args = parser.parse_args(argv)
    if args.pointers is not None and len(args.files) != 1:
        parser.error("-p/--pointer needs exactly one FILE (every argument without -p is a FILE)")
    run = _Run(args.files)
    try:
        if args.lines:
            status = max([_lines(path, args.pointers, args.verbose, run) for path in args.files])
        elif args.pointers is not None:
            status = _print_pointers(args.files[0], args.pointers, run)
        else:
            status = max([_check(path, args.verbose, run) for path in args.files])
        run.finish()
        return status
    except BrokenPipeError:
        # The reader went away (quarvo ... | head): stop quietly, and keep
        # the interpreter from failing again when it flushes at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_INVALID
