"""Document: the two loaders, the parse outcome, root, and the lifetime of
the document's memory."""

import gc
import os
import subprocess
import sys
import textwrap
import weakref

import pytest

import quarvo


class TestParseInput:
    @pytest.mark.parametrize("text", ["[1]", b"[1]", bytearray(b"[1]")])
    def test_str_bytes_and_bytearray_alike(self, text):
        doc = quarvo.parse(text)
        assert doc.is_valid
        assert doc.root.size() == 1
        assert doc.root[0].get_num() == 1.0

    def test_str_is_parsed_as_utf8(self):
        assert quarvo.parse('["h\u00e9\U0001F600"]').root[0].get_str() == "h\u00e9\U0001F600"
        assert quarvo.parse('["h\u00e9"]'.encode()).root[0].get_str() == "h\u00e9"

    def test_input_is_copied(self):
        buf = bytearray(b'{"key":"value"}')
        doc = quarvo.parse(buf)
        buf[:] = b'{"XXX":"YYYYY"}'
        assert doc.root.keys() == ["key"]
        assert doc.root["key"].get_str() == "value"


class TestOutcome:
    @pytest.mark.parametrize("text,error,offset", [
        ("", "empty input or whitespace only", 0),
        ("   ", "empty input or whitespace only", 3),
        # Offsets count UTF-8 bytes: the x is character 6 but byte 7.
        ('["\u00e9", x]', "invalid json number format", 7),
        ('["\u00e9", x]'.encode(), "invalid json number format", 7),
    ])
    def test_invalid_text_is_data_not_an_exception(self, text, error, offset):
        doc = quarvo.parse(text)
        assert doc.is_valid is False
        assert doc.error == error
        assert doc.error_offset == offset

    def test_valid_text(self):
        doc = quarvo.parse(' {"a": [true, null]} ')
        assert doc.is_valid is True
        assert doc.error == "success"
        assert doc.error_offset == 0

    def test_root_of_invalid_document_raises_and_document_still_answers(self):
        doc = quarvo.parse("[1, x]")
        with pytest.raises(RuntimeError) as e:
            doc.root
        assert str(e.value) == "invalid document"
        assert doc.is_valid is False
        assert (doc.error, doc.error_offset) == ("invalid json number format", 4)

    def test_each_root_read_is_a_new_value_for_node_zero(self):
        doc = quarvo.parse('{"a": 1}')
        first, second = doc.root, doc.root
        assert first is not second
        assert first.type == quarvo.OBJECT and second.type == quarvo.OBJECT
        assert first.keys() == second.keys() == ["a"]


class TestLifetime:
    @pytest.mark.parametrize("text", [
        '["ab"]',  # short enough to sit inside the holder itself
        '{"k": "' + "z" * 5000 + '", "e": "\\u00e9\\n"}',
    ])
    def test_value_outlives_every_name_of_its_document(self, text):
        doc = quarvo.parse(text)
        expected = [v.get_str() for v in doc.root.values()]
        value = doc.root
        del doc
        gc.collect()
        quarvo.parse(text.replace("a", "q").replace("z", "y"))  # reuse freed memory, if any
        assert [v.get_str() for v in value.values()] == expected

    def test_document_lives_exactly_as_long_as_its_values(self):
        doc = quarvo.parse('{"a": [1]}')
        ref = weakref.ref(doc)
        element = doc.root["a"][0]
        del doc
        gc.collect()
        assert ref() is not None
        assert element.get_num() == 1.0
        del element
        assert ref() is None


class TestReadFile:
    @pytest.fixture
    def write(self, tmp_path):
        def write(data, name="data.json"):
            path = tmp_path / name
            path.write_bytes(data)
            return str(path)
        return write

    def test_valid_file(self, write):
        path = write(b'{"name": "caf\xc3\xa9", "n": [1, 2.5]}')
        value = quarvo.read_file(path).root
        gc.collect()  # the document has no name left; the value keeps it
        assert value["name"].get_str() == "caf\u00e9"
        assert [v.get_num() for v in value["n"].values()] == [1.0, 2.5]

    @pytest.mark.parametrize("data", [
        b"", b" \n\t", b"[1,\r\n2]", b"\xef\xbb\xbf[1]", b'["\xff"]', b"[1] x", b"[1]\x00",
    ])
    def test_bytes_reach_the_parser_untouched(self, write, data):
        from_file = quarvo.read_file(write(data))
        from_text = quarvo.parse(data)
        assert (from_file.is_valid, from_file.error, from_file.error_offset) == \
            (from_text.is_valid, from_text.error, from_text.error_offset)

    def test_empty_file_is_an_invalid_document(self, write):
        doc = quarvo.read_file(write(b""))
        assert not doc.is_valid
        assert doc.error == "empty input or whitespace only"

    @pytest.mark.parametrize("as_bytes", [False, True])
    def test_path_as_str_or_bytes(self, write, as_bytes):
        path = write(b"[7]")
        arg = os.fsencode(path) if as_bytes else path
        assert quarvo.read_file(arg).root[0].get_int() == 7

    def test_missing_file(self, tmp_path):
        path = str(tmp_path / "missing.json")
        with pytest.raises(RuntimeError) as e:
            quarvo.read_file(path)
        assert e.value.args[0] == "failed to read or parse file: " + path

    def test_directory(self, tmp_path):
        with pytest.raises(RuntimeError) as e:
            quarvo.read_file(str(tmp_path))
        assert e.value.args[0] == "failed to read or parse file: " + str(tmp_path)

    def test_nul_in_path_never_opens_the_prefix(self, write):
        path = write(b"[1]", "data.json")
        with pytest.raises(RuntimeError) as e:
            quarvo.read_file(path + "\x00.txt")
        assert e.value.args[0] == "failed to read or parse file: " + path + "\x00.txt"

    def test_undecodable_path_bytes_are_escaped_in_the_message(self, tmp_path):
        path = os.fsencode(str(tmp_path)) + b"/\xff\xfe.json"
        with pytest.raises(RuntimeError) as e:
            quarvo.read_file(path)
        assert e.value.args[0] == \
            "failed to read or parse file: " + str(tmp_path) + "/\\xff\\xfe.json"


class TestReadFileOfUnknownSize:
    """Files that do not state their size -- a FIFO, a pipe as /dev/stdin, a
    procfs file that reports size 0 -- are read to their end; each read runs
    in a child process, beside the writer."""

    SHOW = textwrap.dedent("""
        import sys
        import quarvo
        from quarvo_cli.render import to_json
        doc = quarvo.read_file(sys.argv[1])
        print(to_json(doc.root) if doc.is_valid else f"{doc.error} at {doc.error_offset}")
    """)
    # Larger than the first read buffer, so that it grows several times.
    BIG = b'{"pad": "' + b"x" * 300_000 + b'", "end": [1, "\\u00e9"]}'
    # procfs lets a process rename itself through this file (15 bytes at
    # most), which then reads back with a newline.
    PROC = "/proc/self/comm"

    @staticmethod
    def shown(data):
        from quarvo_cli.render import to_json
        doc = quarvo.parse(data)
        return (to_json(doc.root) if doc.is_valid else f"{doc.error} at {doc.error_offset}") + "\n"

    @pytest.mark.parametrize("data", [b'[1, "a"]', BIG, b"[1,", b""], ids=["small", "big", "invalid", "empty"])
    def test_fifo(self, tmp_path, data):
        fifo = tmp_path / "in.fifo"
        os.mkfifo(fifo)
        reader = subprocess.Popen([sys.executable, "-c", self.SHOW, str(fifo)],
                                  stdout=subprocess.PIPE, text=True)
        with open(fifo, "wb") as f:
            f.write(data)
        out, _ = reader.communicate(timeout=60)
        assert (reader.returncode, out) == (0, self.shown(data))

    @pytest.mark.parametrize("data", [b'{"k": [true, null]}', BIG], ids=["small", "big"])
    def test_pipe_as_dev_stdin(self, data):
        run = subprocess.run([sys.executable, "-c", self.SHOW, "/dev/stdin"], input=data,
                             capture_output=True, check=False)
        assert (run.returncode, run.stdout.decode(), run.stderr) == (0, self.shown(data), b"")

    @pytest.mark.skipif(not os.path.exists(PROC), reason=f"needs {PROC}")
    def test_procfs_file_of_size_zero_with_content(self):
        name = '[42,"qv"]'
        assert os.stat(self.PROC).st_size == 0
        rename = f"open({self.PROC!r}, 'w').write({name!r})\n"
        run = subprocess.run([sys.executable, "-c", rename + self.SHOW, self.PROC],
                             capture_output=True, text=True, check=False)
        assert (run.returncode, run.stdout, run.stderr) == (0, self.shown(name + "\n"), "")


def _rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc/self/statm")
class TestNoLeak:
    def test_rounds_of_parse_navigate_and_errors_keep_memory_flat(self, tmp_path):
        text = ('{"a": [1, "two", {"b": null}], "s": "esc\\u00e9aped", "k": "v",'
                ' "l": [[0], [1], [2], [3], [4], [5], [6], [7], [8], [9]]}')
        path = tmp_path / "d.json"
        path.write_text(text)
        missing = str(tmp_path / "missing.json")
        # Each round raises one of these, in turn: every failure path runs
        # 25 000 times in the measured loop.
        failures = [
            (KeyError, lambda root: root[b"no\xff"]),
            (RuntimeError, lambda root: root.pointer("/a/9")),
            (IndexError, lambda root: root["a"][5]),
            (RuntimeError, lambda root: quarvo.read_file(missing)),
        ]

        def round_(i):
            root = quarvo.parse(text).root
            root["a"][2].pointer("/b").is_null
            root["s"].get_str()
            root.items()
            # Reading by position past the first elements (the table of
            # element positions), the operators and kinds.
            [x.type == quarvo.ARRAY for x in root["l"]]
            len(root["l"]), "k" in root, root["l"][9][0].get_int()
            quarvo.parse("[1,").error
            quarvo.read_file(str(path)).root["k"].get_str()
            error, fail = failures[i % len(failures)]
            try:
                fail(root)
            except error:
                pass

        for i in range(10_000):
            round_(i)
        gc.collect()
        before = _rss_bytes()
        for i in range(100_000):
            round_(i)
        gc.collect()
        # One leaked 16-byte node per round would add 1.6 MB.
        assert _rss_bytes() - before < 1_000_000
