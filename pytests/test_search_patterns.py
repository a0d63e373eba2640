"""Pattern searches keep ECMAScript semantics whatever shortcut they take.

A search skips a name without running the matcher when the name is shorter than any match, or
lacks the first or a required character that PCRE2 reports for the pattern. These cases are built
so that a wrong reading of the pattern (an optional or alternative part taken as required, an
escape read as its letters, a letter of a caseless pattern taken in one case) would skip the very
node that matches, or run past it.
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
    # ECMAScript readings that PCRE2 is set to: "$" at the very end only, "." matching neither line
    # end, "[]" matching nothing and "[^]" anything, an unset group's back reference matching ""
    ("one$", ["one\n", "one"], "one"),
    ("a.b", ["a\rb", "a\nb", "axb"], "axb"),
    ("a[]", ["a", "ab"], None),
    ("a[^]b", ["ab", "a\nb"], "a\nb"),
    (r"(a)?\1b", ["c", "b"], "b"),
    # what PCRE2 reads off a pattern to skip texts early must not skip a match in the other case
    ("(?i)^zone", ["xone", "ZONE1"], "ZONE1"),
    ("(?i)z\\d", ["zone", "aZ1"], "aZ1"),
    ("(?i)abc$", ["abd", "xABC"], "xABC"),
    ("^Zone\\d+$", ["Zone", "Zone1x", "Zone12"], "Zone12"),
    ("e\\d$", ["e1x", "ae1"], "ae1"),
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


@pytest.mark.parametrize(
    "pattern, error, message",
    [
        ("ab(c", ValueError, r"^invalid regular expression 'ab\(c': missing closing parenthesis at offset 4$"),
        ("a{2,1}", ValueError, r"^invalid regular expression 'a\{2,1\}': numbers out of order in \{\} quantifier at offset 5$"),
        ("(*UTF)a", ValueError, r"^invalid regular expression '\(\*UTF\)a': using UTF is disabled by the application at offset 6$"),
        # names are searched as bytes: no code point beyond 255
        ("x\\u0100", ValueError, r"^invalid regular expression 'x\\u0100': character code point value in \\u.... sequence is too large at offset 7$"),
        # nested repeats backtrack exponentially on a text they almost match: the step limit ends it
        ("^(a+)+$", RuntimeError, r"^the regular expression '\^\(a\+\)\+\$' gave up on a text of 41 bytes: match limit exceeded$"),
    ],
)
@pytest.mark.parametrize("search", ["byNamePattern", "byTypePattern"])
def test_a_pattern_that_fails_names_itself_and_the_reason(search, pattern, error, message):
    top = core.Node("top", "top_t")
    top.addChild(core.Node("a" * 40 + "b", "a" * 40 + "b"))
    with pytest.raises(error, match=message):
        getattr(top, search)(pattern)


@pytest.mark.parametrize("pattern, found", [("(a|b)*c", False), ("a+$", True), ("(a|a)*b", False), ("^a{1000}", True)])
def test_a_name_of_a_million_characters_is_searched_without_crashing(pattern, found):
    top = core.Node("top")
    node = core.Node("a" * 10**6)
    top.addChild(node)
    assert top.byNamePattern(pattern) is (node if found else None)


def test_the_interpreter_finds_what_the_jit_finds():
    """CORE_PATTERN_NO_JIT=1 (set by make valgrind) runs PCRE2's interpreter: same first match."""
    import json
    import os
    import subprocess
    import sys

    script = (
        "import core, json, sys\n"
        "found = []\n"
        "for pattern, names, _ in json.loads(sys.argv[1]):\n"
        "    top = core.Node('top')\n"
        "    for name in names: core.Node(name).attachTo(top)\n"
        "    node = top.byNamePattern(pattern)\n"
        "    found.append(node.name() if node else None)\n"
        "print(json.dumps(found))\n"
    )
    cases = json.dumps(CASES)
    found = {}
    for setting in ("0", "1"):
        env = dict(os.environ, CORE_PATTERN_NO_JIT=setting)
        run = subprocess.run([sys.executable, "-c", script, cases], env=env, capture_output=True, text=True,
                             timeout=120, check=True)
        found[setting] = json.loads(run.stdout)
    assert found["1"] == found["0"] == [expected for _, _, expected in CASES]
