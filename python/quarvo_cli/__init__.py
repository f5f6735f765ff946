"""The `quarvo` command: check JSON files, or print values from one by JSON Pointer.

    quarvo FILE...                  check each file; errors go to standard error
    quarvo FILE -p POINTER...       print the value at each pointer as one JSON line
    quarvo --lines FILE...          check JSON Lines files, line by line
    quarvo --lines FILE -p POINTER  print the values at the pointers of each line

Exit status: 0 when every file is valid and every pointer resolves, 1 when a
file is invalid or a pointer does not resolve, 2 when a file cannot be read
(or the command line is wrong).
"""

from __future__ import annotations

from quarvo_cli.cli import main

__all__ = ["main"]
