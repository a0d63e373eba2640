"""Pattern searches keep ECMAScript semantics whatever shortcut they take.

A search may skip a name without running the regular expression when the name lacks a run of
characters that every match must contain. These cases are built so that a wrong reading of the
pattern (an optional or alternative part taken as required, an escape read as its letters) would
skip the very node that matches, or run past it.
"""
import pytest

import core

CASES = [
    # pattern, names of the children in order, the first one that matches
    ("ab?c", ["abd", "ac"], "ac"),
    ("ab*c", ["ab", "ac"], "ac"),
    ("ab*?c", ["ab", "abbc"], "abbc"),
    ("ab{0,2}c", ["abbbc", "ac"], "ac"),
    ("ab{2}c", ["abc", "abbc"], "abbc"),
    ("a{1,}b", ["b", "aab"], "aab"),
    ("ab+c", ["ac", "abbbc"], "abbbc"),
    ("a(bc)?d", ["abd", "ad"], "ad"),
    ("a(?=b)", ["ac", "ab"], "ab"),
    ("a(?!b)", ["ab", "ac"], "ac"),
    ("abc|xyz", ["abx", "xyz"], "xyz"),
    ("(abc|x)yz", ["abyz", "xyz"], "xyz"),
    ("a[bc]d", ["abc", "acd"], "acd"),
    ("a[^b]d", ["abd", "axd"], "axd"),
    ("[[:digit:]]x", ["ax", "5x"], "5x"),
    (r"a\.b", ["axb", "a.b"], "a.b"),
    (r"a\-b", ["ab", "a-b"], "a-b"),
    (r"x\x41y", ["x41y", "xAy"], "xAy"),
    (r"a\u0042c", ["au0042c", "aBc"], "aBc"),
    (r"(a)\1", ["ab", "aa"], "aa"),
    (r"a\d", ["ad", "a5"], "a5"),
    (r"\bab", ["cab", "ab"], "ab"),
    (r"ab\B", ["ab", "abc"], "abc"),
    (r"^Zone\d+$", ["Zone", "MyZone1", "Zone12"], "Zone12"),
    ("one$", ["Zone1", "Zone"], "Zone"),
    ("a.c", ["a\nc", "abc"], "abc"),
    ("", ["x"], "x"),
    ("\u00e9+", ["e", "\u00e9e"], "\u00e9e"),
    ("abc", ["ab", "bc"], None),
    # anchored at the start: only a text that begins with the run can match
    ("^ab", ["cab", "abc"], "abc"),
    ("^a+b", ["xab", "aab"], "aab"),
    ("^a?b", ["xab", "b"], "b"),
    ("^ab?c", ["abd", "ac"], "ac"),
    ("^(?:x)ab", ["ab", "xab"], "xab"),
    (r"^\d", ["a1", "1a"], "1a"),
    ("a^b", ["a^b", "ab"], None),  # "^" inside asserts the start, which no text has before an "a"
]


@pytest.mark.parametrize("search", ["byNamePattern", "byTypePattern"])
@pytest.mark.parametrize("pattern, texts, found", CASES)
def test_pattern_finds_the_first_matching_node(search, pattern, texts, found):
    top = core.Node("top", "top_t")
    by_text = {}
    for i, text in enumerate(texts):
        node = core.Node(text, f"c{i}_t") if search == "byNamePattern" else core.Node(f"c{i}", text)
        top.addChild(node)
        by_text[text] = node
    result = getattr(top, search)(pattern)
    if found is None:
        assert result is None
    else:
        assert result is by_text[found]


def test_a_wide_search_is_depth_first_and_honours_the_depth():
    # Many siblings (more than a search fetches ahead), one of them with a matching child.
    top = core.Node("top")
    children = [core.Node(f"n{i}") for i in range(200)]
    for child in children:
        top.addChild(child)
    children[150].setName("target")
    below = core.Node("target")
    children[100].addChild(below)
    assert top.byName("target") is below
    assert top.byName("target", 1) is children[150]
    assert top.byNamePattern("^targ") is below
    assert top.byNamePattern("^targ", 1) is children[150]
    assert top.byName("n199") is children[199]
    assert top.byName("n200") is None


@pytest.mark.parametrize(
    "text, names, found",
    [
        ("abc", ["axc", "abd", "zbc", "ab", "abcd", "abc"], "abc"),  # same size and ends, other middle
        ("", ["a", ""], ""),
        ("a", ["b", "a"], "a"),
        ("x" * 40, ["x" * 39 + "y", "x" * 40], "x" * 40),  # beyond the short-string buffer
    ],
)
@pytest.mark.parametrize("search", ["byName", "byType"])
def test_name_and_type_searches_compare_whole_texts(search, text, names, found):
    top = core.Node("top", "top_t")
    nodes = []
    for i, name in enumerate(names):
        node = core.Node(name, f"c{i}_t") if search == "byName" else core.Node(f"c{i}", name)
        top.addChild(node)
        nodes.append(node)
    assert getattr(top, search)(text) is nodes[names.index(found)]
