/*
 * Checks searches by name, type and pattern that start from the root of a small tree. The helpers
 * build the tree and fix its names and types, so that one search has a single match and a second
 * has none. A hit must be the very node that was attached, which the deep searches test by
 * comparing addresses, and a miss must come back as a null pointer. Failures are thrown.
 */
#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "node.h"
#include "tree/tree_routines.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::navigation {

namespace {
using NodePtr = std::shared_ptr<Node>;

// a with children b then c, and one node under c (two levels below a).
struct Tree {
    // Holding all four pointers keeps the nodes alive for the whole routine, and `below` supplies
    // the address that a found node is compared with.
    NodePtr a, b, c, below;
};

// `types` is a suffix, not a full type: "_t" gives a_t, b_t and c_t, while an empty string gives
// all three DataArray_t. The node under c takes its name and type unchanged.
Tree makeTree(const std::string& types, const std::string& belowName, const std::string& belowType) {
    auto type = [&types](const char* letter) { return types.empty() ? std::string("DataArray_t") : letter + types; };
    Tree tree{std::make_shared<Node>("a", type("a")), std::make_shared<Node>("b", type("b")),
              std::make_shared<Node>("c", type("c")), std::make_shared<Node>(belowName, belowType)};
    tree.b->attachTo(tree.a);
    tree.c->attachTo(tree.a);
    tree.below->attachTo(tree.c);
    return tree;
}

// Names a, b, c, d, all of the default type.
Tree nameTree() { return makeTree("", "d", "DataArray_t"); }
// Types a_t, b_t, c_t and the given type under c.
Tree typeTree(const std::string& belowType) { return makeTree("_t", "d", belowType); }
}  // namespace

void childByName() {
    Tree tree = nameTree();
    NodePtr found = tree.a->nav().childByName("c");
    if (!found || found->name() != "c") throw Located<std::runtime_error>("failed test_childByName");
    // Node d exists, but two levels down, so a search limited to direct children must miss it.
    if (tree.a->nav().childByName("d")) throw Located<std::runtime_error>("failed null test_childByName");
}

void byName() {
    Tree tree = nameTree();
    NodePtr found = tree.a->nav().byName("d", 100);
    if (!found || found->name() != "d") throw Located<py::value_error>("expected name 'd'");
    if (found.get() != tree.below.get()) throw Located<py::value_error>("expected to recover node d without copy");
    if (tree.a->nav().byName("e", 100)) throw Located<py::value_error>("expected nullptr");
}

void byNamePattern() {
    Tree tree = makeTree("", "abcd", "DataArray_t");
    // \B demands that no word boundary follows "ab". In "abcd" the next character is c, so the
    // pattern matches; the names a, b and c have no "ab" at all.
    NodePtr found = tree.a->nav().byNamePattern("ab\\B", 100);
    if (!found || found->name() != "abcd") throw Located<py::value_error>("failed test_byNamePattern");
    if (found.get() != tree.below.get()) throw Located<py::value_error>("expected to recover node d without copy");
    // Here \B stands before "ab", which opens the name "abcd". The start of a word is a boundary,
    // so nothing may match.
    if (tree.a->nav().byNamePattern("\\Bab", 100)) throw Located<py::value_error>("failed null test_byNamePattern");
}

void childByType() {
    Tree tree = typeTree("d_t");
    NodePtr found = tree.a->nav().childByType("c_t");
    if (!found || found->type() != "c_t") throw Located<std::runtime_error>("failed test_childByType");
    // The type d_t is present only under c, so finding it here would mean the search went below
    // the direct children.
    if (tree.a->nav().childByType("d_t")) throw Located<std::runtime_error>("failed null test_childByType");
}

void byType() {
    Tree tree = typeTree("d_t");
    NodePtr found = tree.a->nav().byType("d_t", 100);
    if (!found || found->type() != "d_t") throw Located<py::value_error>("expected type 'd_t'");
    if (found.get() != tree.below.get()) throw Located<py::value_error>("expected to recover node d without copy");
    if (tree.a->nav().byType("e_t", 100)) throw Located<py::value_error>("expected nullptr");
}

void byTypePattern() {
    Tree tree = typeTree("abcd_t");
    // The same pair of patterns as in byNamePattern, applied to types: "ab" is followed by c in
    // "abcd_t", and a_t, b_t and c_t cannot match.
    NodePtr found = tree.a->nav().byTypePattern("ab\\B", 100);
    if (!found || found->type() != "abcd_t") throw Located<py::value_error>("failed test_byTypePattern");
    if (found.get() != tree.below.get()) throw Located<py::value_error>("expected to recover node d without copy");
    if (tree.a->nav().byTypePattern("\\Bab", 100)) throw Located<py::value_error>("failed null test_byTypePattern");
}

}  // namespace tests::navigation
