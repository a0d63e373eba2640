"""Text that is not plain ASCII: names, types, texts and file names are bytes in the core.

They cross into Python as os.fsdecode does (UTF-8, each undecodable byte as a lone surrogate,
errors='surrogateescape'), so a Latin-1 name written by another tool reads as a usable str that
finds the same node and writes back as the same bytes. Printing shows such bytes as \\xNN. A str
with no such form raises UnicodeEncodeError; bytes are taken as they are.
"""
from __future__ import annotations

import os
import re

import numpy as np
import pytest

import core

ISSUE_TEXT = "Pression statique moyenne à la sortie – côté aval"

# text: a text whose 40-byte cut falls inside a character of 2, 3 or 4 bytes, or on a boundary
CUT_TEXTS = {
    "sentence_from_the_issue": ISSUE_TEXT,
    "two_byte_character_across_the_cut": "a" * 39 + "é" + "tail",
    "three_byte_character_across_the_cut": "a" * 38 + "–" + "tail",
    "four_byte_character_across_the_cut": "a" * 37 + "\U0001F600" + "tail",
    "character_ending_on_the_cut": "a" * 38 + "é" + "tail",
    "short_text": "côté",
}


@pytest.mark.parametrize("case", CUT_TEXTS)
def test_a_long_text_is_cut_between_characters(case, capsys):
    text = CUT_TEXTS[case]
    node = core.Node("D", "Descriptor_t")
    node.setData(text)
    rendering = str(node)
    print(node)
    assert capsys.readouterr().out == rendering + "\n"
    shown = re.fullmatch(r'D \[Descriptor_t\] text "(.*)"(\.\.\.)?\n', rendering)
    assert shown, rendering
    encoded = text.encode()
    if len(encoded) <= 40:
        assert shown.group(1) == text and not shown.group(2)
    else:
        assert shown.group(2) == "..."
        assert text.startswith(shown.group(1))
        # The longest whole-character prefix of at most 40 bytes.
        cut = len(shown.group(1).encode())
        assert 37 <= cut <= 40 and len(text[: len(shown.group(1)) + 1].encode()) > 40


def raw(text: bytes) -> str:
    return text.decode("utf-8", "surrogateescape")


LATIN1_ZONE = b"Zone \xe9t\xe9"  # "Zone été" in Latin-1: not valid UTF-8
LATIN1_TYPE = b"Zone_t\xa0"
LATIN1_TEXT = b"Temp\xe9rature moyenne \xe0 la sortie"


@pytest.fixture
def latin1_file(tmp_path):
    """A file whose node names, a type and a text are Latin-1 bytes, as other tools write them;
    made by the writer from raw bytes."""
    top = core.Node(b"Base")
    zone = core.Node(LATIN1_ZONE, LATIN1_TYPE)
    zone.attachTo(top)
    text = core.Node(b"Descripteur \xb0C", "Descriptor_t")
    text.setData(core.Array(raw(LATIN1_TEXT)))
    text.attachTo(zone)
    core.Node("plain").attachTo(zone)
    path = tmp_path / "latin1.cgns"
    core.io.write_node(str(path), top)
    return path


def test_latin1_bytes_are_stored_as_they_are(latin1_file):
    content = latin1_file.read_bytes()
    for raw_bytes in (LATIN1_ZONE, LATIN1_TYPE, LATIN1_TEXT, b"Descripteur \xb0C"):
        assert raw_bytes in content


def test_every_node_of_a_latin1_file_stays_usable(latin1_file):
    tree = core.io.read(str(latin1_file))
    (zone,) = tree.children()
    assert zone.name() == raw(LATIN1_ZONE) and zone.type() == raw(LATIN1_TYPE)
    assert [c.name() for c in zone.children()] == [raw(b"Descripteur \xb0C"), "plain"]
    assert zone.path() == "Base/" + raw(LATIN1_ZONE)
    # The names given back find the same nodes, as str or as bytes.
    assert tree.byName(zone.name()) is zone
    assert tree.byName(LATIN1_ZONE) is zone
    assert tree.childByName(raw(LATIN1_ZONE)) is zone
    assert tree.byType(raw(LATIN1_TYPE)) is zone and zone.childByType("Descriptor_t").name().startswith("Descr")
    assert tree.byNamePattern("Zone .t.") is zone  # one byte each
    description = zone.children()[0]
    assert description.data().extractString() == raw(LATIN1_TEXT)
    # Printing shows the undecodable bytes, and never fails.
    rendering = str(tree)
    assert "Zone \\xe9t\\xe9 [Zone_t\\xa0]" in rendering
    assert 'text "Temp\\xe9rature moyenne \\xe0 la sortie"' in rendering
    assert "\\xe9" in repr(zone)


def test_latin1_bytes_survive_a_round_trip(latin1_file, tmp_path):
    tree = core.io.read(str(latin1_file))
    again = tmp_path / "again.cgns"
    core.io.write_node(str(again), tree)
    zone = core.io.read(str(again)).children()[0]
    assert zone.name().encode("utf-8", "surrogateescape") == LATIN1_ZONE
    assert zone.type().encode("utf-8", "surrogateescape") == LATIN1_TYPE
    text = zone.children()[0].data().extractString()
    assert text.encode("utf-8", "surrogateescape") == LATIN1_TEXT
    # A name set from Python with the same str writes the same bytes.
    zone.setName(raw(b"caf\xe9"))
    core.io.write_node(str(again), zone.root())
    assert b"caf\xe9" in again.read_bytes()


def file_name_with_undecodable_bytes(tmp_path):
    """The str that os.listdir gives for the file name b'caf\\xe9.cgns'."""
    return os.path.join(str(tmp_path), os.fsdecode(b"caf\xe9.cgns"))


def test_file_names_follow_os_fsencode(tmp_path):
    node = core.Node("x")
    path = file_name_with_undecodable_bytes(tmp_path)
    core.io.write_node(path, node)
    assert os.listdir(tmp_path) == [os.fsdecode(b"caf\xe9.cgns")]
    assert os.listdir(bytes(tmp_path)) == [b"caf\xe9.cgns"]
    assert core.io.read(path).name() == "x"
    assert core.io.read(os.fsencode(path)).name() == "x"
    core.io.write_node(os.fsencode(path), core.Node("y"))
    assert core.io.read(path).name() == "y"


def test_a_foreign_file_named_in_latin1_reads_as_a_tree_named_after_it(tmp_path):
    """A file of several top-level nodes reads as a CGNSTree_t node named after the file."""
    tree = core.Node("whole", "CGNSTree_t")
    core.Node("a").attachTo(tree)
    core.Node("b").attachTo(tree)
    path = file_name_with_undecodable_bytes(tmp_path)
    core.io.write_node(path, tree)
    assert core.io.read(path).name() == os.fsdecode(b"caf\xe9.cgns")


def test_errors_naming_undecodable_bytes_keep_their_type(tmp_path):
    missing = os.path.join(str(tmp_path), os.fsdecode(b"absent \xe9.cgns"))
    with pytest.raises(RuntimeError, match=r"absent \\xe9\.cgns"):
        core.io.read(missing)
    folder = tmp_path / os.fsdecode(b"dossier \xe9")
    folder.mkdir()
    with pytest.raises(IsADirectoryError) as error:
        core.io.write_node(str(folder), core.Node("x"))
    assert error.value.filename == str(folder)
    too_long = core.Node(raw(b"\xe9" * 40))
    with pytest.raises(ValueError, match=r"(\\xe9){40}"):
        core.io.write_node(str(tmp_path / "x.cgns"), too_long)


LONE_SURROGATE = "bad \ud800 name"  # no UTF-8 form, not an escaped byte either

# call: what takes a str that cannot be encoded
UNENCODABLE = {
    "Node": lambda: core.Node(LONE_SURROGATE),
    "Node_type": lambda: core.Node("x", LONE_SURROGATE),
    "setName": lambda: core.Node("x").setName(LONE_SURROGATE),
    "setType": lambda: core.Node("x").setType(LONE_SURROGATE),
    "byName": lambda: core.Node("x").byName(LONE_SURROGATE),
    "childByType": lambda: core.Node("x").childByType(LONE_SURROGATE),
    "byNamePattern": lambda: core.Node("x").byNamePattern(LONE_SURROGATE),
    "setData": lambda: core.Node("x").setData(LONE_SURROGATE),
    "Array": lambda: core.Array(LONE_SURROGATE),
    "arrayFromString": lambda: core.arrayfactory.arrayFromString(LONE_SURROGATE),
    "arrayFromUnicodeString": lambda: core.arrayfactory.arrayFromUnicodeString(LONE_SURROGATE),
    "write_node": lambda: core.io.write_node(LONE_SURROGATE, core.Node("x")),
    "read": lambda: core.io.read(LONE_SURROGATE),
}


@pytest.mark.parametrize("call", UNENCODABLE)
def test_a_str_without_a_byte_form_raises_unicode_encode_error(call, in_tmp_path):
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed"):
        UNENCODABLE[call]()
    assert os.listdir(in_tmp_path) == []
