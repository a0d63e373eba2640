/*
 * Exercises a node's name and type, its links to parent and children, and the values derived from
 * those links: root, level, path and position among siblings. Routines build small trees with
 * attachTo or addChild, sometimes cut them with detach, then compare the links and paths with
 * expected ones and throw on the first mismatch. The parent link is weak, so the ancestors a
 * routine asks about must stay alive in its locals or its vector. Two routines instead modify a
 * node passed in by the caller and check nothing themselves.
 */
#include <pybind11/pybind11.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "node.h"
#include "tree/tree_routines.h"
#include "located_error.h"

namespace py = pybind11;

namespace tests::node {

namespace {
using NodePtr = std::shared_ptr<Node>;
using Nodes = std::vector<NodePtr>;

// The weak parent link is locked to test it, so the answer is false both for a node never attached
// and for one whose parent has been destroyed.
bool hasParent(const Node& node) { return node.parent().lock() != nullptr; }

// a -> b -> c -> d -> e, each added as the child of the one before.
Nodes chainOfFive() {
    // The returned vector owns every node. A caller that kept only the last one would lose the
    // ancestors, since a child does not keep its parent alive.
    Nodes nodes;
    for (const char* name : {"a", "b", "c", "d", "e"}) nodes.push_back(std::make_shared<Node>(name));
    // Writing the bound as i + 1 < size links the four pairs a-b, b-c, c-d and d-e and leaves e
    // without a child.
    for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->addChild(nodes[i + 1]);
    return nodes;
}
}  // namespace

// There is no comparison here: the routine passes if both constructor forms, with and without a
// type, complete without throwing.
void test_init() {
    auto a = std::make_shared<Node>("a");
    auto b = std::make_shared<Node>("b", "type_t");
}

void test_name() {
    auto a = std::make_shared<Node>("a");
    if (a->name() != "a") throw Located<py::value_error>("did not get name 'a' as string");
}

void test_setName() {
    auto a = std::make_shared<Node>("a");
    a->setName("b");
    if (a->name() != "b") throw Located<py::value_error>("did not get name 'b'");
}

void test_type() {
    auto a = std::make_shared<Node>("a", "type_t");
    if (a->type() != "type_t") throw Located<py::value_error>("did not get type 'type_t'");
}

void test_setType() {
    auto a = std::make_shared<Node>("a");
    a->setType("NewType_t");
    if (a->type() != "NewType_t") throw Located<py::value_error>("did not get type 'NewType_t'");
}

// Works on the caller's node by reference, so the new name and type are visible to the caller
// after the return, and it is the caller that has to check them.
void test_binding_setNameAndTypeFromPython(Node& node) {
    node.setName("NewName");
    node.setType("NewType");
}

void test_noData() {
    auto a = std::make_shared<Node>("", "DataArray_t");
    if (!a->noData()) throw Located<py::value_error>("expected no data");
}

void test_children_empty() {
    auto a = std::make_shared<Node>("a");
    Nodes children = a->children();
    if (!children.empty()) throw Located<std::runtime_error>("failed C++ empty children children");
}

void test_parent_empty() {
    auto a = std::make_shared<Node>("a");
    if (hasParent(*a)) throw Located<py::value_error>("did not get null parent");
}

void test_root_itself() {
    auto a = std::make_shared<Node>("a");
    if (a->root().get() != a.get()) throw Located<py::value_error>("single node root does not point to itself");
}

void test_level_0() {
    auto a = std::make_shared<Node>("a");
    if (a->level() != 0) throw Located<py::value_error>("single node level is not 0");
}

// A node without a parent reports position 0, the same value as a first child, so 0 alone does not
// tell the two apart.
void test_positionAmongSiblings_null() {
    auto a = std::make_shared<Node>("a");
    if (a->positionAmongSiblings() != 0) throw Located<py::value_error>("expected 0 for single node sibling position");
}

void test_getPath_itself() {
    auto a = std::make_shared<Node>("a");
    if (a->path() != "a") throw Located<py::value_error>("expected single node path 'a'");
}

void test_attachTo() {
    auto a = std::make_shared<Node>("a");
    auto b = std::make_shared<Node>("b");
    b->attachTo(a);
    // The std::string wrapper is needed because two string literals cannot be joined with +.
    if (b->path() != "a/b") throw Located<py::value_error>(std::string("expected path 'a/b'") + " but got " + b->path());
}

// Grows one chain from "0" to "19" and checks path, child and parent after each link, so a failure
// shows up at the depth where it first occurs.
void test_attachTo_multiple_levels() {
    Nodes nodes{std::make_shared<Node>("0")};
    std::vector<std::string> expectedPaths{"0"};
    for (int i = 1; i < 20; ++i) {
        auto node = std::make_shared<Node>(std::to_string(i));
        // Must come before the push_back: at this point nodes.back() is still the previous node,
        // which becomes the parent.
        node->attachTo(nodes.back());
        nodes.push_back(node);
        // Each expected path extends the one before: "0", then "0/1", then "0/1/2".
        expectedPaths.push_back(expectedPaths.back() + "/" + node->name());
        if (node->path() != expectedPaths.back())
            throw Located<py::value_error>("path " + node->path() + " did not match expected: " + expectedPaths.back());
        // The new node is already in the vector, so its parent is second from the end: for i = 1
        // the size is 2 and the index is 0.
        const NodePtr& parent = nodes[nodes.size() - 2];
        Nodes children = parent->children();
        if (children.size() != 1) throw Located<py::value_error>("expected only 1 child for node " + node->name());
        if (children[0].get() != node.get()) throw Located<py::value_error>("expected node to be the child");
        if (node->parent().lock().get() != parent.get())
            throw Located<py::value_error>("expected parent is before-last item of nodes vector");
    }
}

void test_addChild() {
    auto a = std::make_shared<Node>("a");
    auto b = std::make_shared<Node>("b");
    a->addChild(b);
    if (b->path() != "a/b") throw Located<py::value_error>("expected path 'a/b'");
}

// The shared node is constructed from a temporary Node, and must attach like one built in place.
void test_addChildAsPointer() {
    auto a = std::make_shared<Node>("a");
    auto copy = std::make_shared<Node>(Node("b", "DataArray_t"));
    a->addChild(copy);
    if (copy->path() != "a/b") throw Located<py::value_error>("expected path 'a/b'");
}

// Detaching a node that never had a parent must be harmless and leave it without one.
void test_detach_0() {
    auto a = std::make_shared<Node>("a");
    a->detach();
    if (hasParent(*a)) throw Located<py::value_error>("expected no parent after detachment");
}

// Detachment has to undo both sides of the link: a's list of children and b's parent. The path of
// b then shrinks from "a/b" to its own name.
void test_detach_1() {
    auto a = std::make_shared<Node>("a");
    auto b = std::make_shared<Node>("b");
    b->attachTo(a);
    b->detach();
    if (hasParent(*b)) throw Located<py::value_error>("expected no parent after detachment");
    Nodes children = a->children();
    if (!children.empty()) throw Located<py::value_error>("expected a to have no children");
    if (b->parent().lock()) throw Located<py::value_error>("expected b to have no parent");
    if (b->path() != "b") throw Located<py::value_error>("expected path of b to be exactly 'b'");
}

void test_detach_2() {
    auto a = std::make_shared<Node>("a");
    Nodes nodes(5);
    for (int i = 0; i < 5; ++i) {
        nodes[i] = std::make_shared<Node>(std::to_string(i));
        nodes[i]->attachTo(a);
    }
    // Two separate lists are taken from the same parent. They must hold the same nodes in the same
    // order, not fresh copies of the nodes.
    Nodes first = a->children();
    Nodes second = a->children();
    const char* differentViews = "multiple children views don't points towards same object";
    // Comparing the sizes first also keeps the loop below from indexing past the end of the second
    // list.
    if (first.size() != second.size()) throw Located<py::value_error>(differentViews);
    for (size_t k = 0; k < first.size(); ++k)
        if (first[k].get() != second[k].get()) throw Located<py::value_error>(differentViews);
    // Five children are expected here; a tree that lost some must not make this read past the copy.
    if (first.size() < 3)
        throw Located<py::value_error>("expected 5 children of a before detachment, got " + std::to_string(first.size()));
    NodePtr two = first[2];
    two->detach();
    const Nodes& children = a->children();
    // Without this exact count, the loop below could pass on a list that had lost more than one
    // child.
    if (children.size() != 4) throw Located<py::value_error>("children of a was not updated correctly after detachment");
    for (size_t p = 0; p < children.size(); ++p) {
        // Name "2" is gone and the order is kept, so positions 0, 1, 2, 3 must hold "0", "1", "3",
        // "4": from position 2 on, the name is one ahead.
        const std::string expected = std::to_string(p < 2 ? p : p + 1);
        if (children[p]->name() != expected) throw Located<py::value_error>("wrong name, expected " + expected);
    }
}

// Cuts a chain of 20 nodes in the middle and checks that the path of the last one starts at the
// cut.
void test_detach_3() {
    // The vector starts with 20 null pointers. Slot i is filled before the next pass uses it as a
    // parent.
    Nodes nodes(20);
    nodes[0] = std::make_shared<Node>("0");
    std::ostringstream expected;
    expected << 0;
    for (int i = 1; i < 20; ++i) {
        nodes[i] = std::make_shared<Node>(std::to_string(i));
        nodes[i]->attachTo(nodes[i - 1]);
        Nodes children = nodes[i - 1]->children();
        if (children.size() != 1) throw Located<py::value_error>("expected last parent to have 1 child");
        if (children[0].get() != nodes[i].get()) throw Located<py::value_error>("expected ptr to itself");
        if (nodes[i]->parent().lock().get() != nodes[i - 1].get())
            throw Located<py::value_error>("expected parent to be previous node");
        expected << "/" << i;
        if (nodes[i]->path() != expected.str()) throw Located<py::value_error>("did not match the expected path");
    }
    NodePtr five = nodes[5];
    five->detach();
    // Nodes "0" to "4" are still alive in the vector, so the shorter path can only come from the
    // detachment, not from ancestors having been destroyed.
    const std::string path = nodes[19]->path();
    // str("") is what empties the text; clear() only resets the stream's state flags. The stream
    // is then refilled with "5/6/.../19".
    expected.str("");
    expected.clear();
    expected << 5;
    for (int i = 6; i < 20; ++i) expected << "/" << i;
    if (path != expected.str()) throw Located<py::value_error>("got " + path + " instead of: " + expected.str());
}

// Passes if destroying a node in the middle of a chain, while its descendants live on, completes
// without trouble; nothing is compared.
void test_delete_multiple_descendants() {
    Nodes nodes;
    nodes.reserve(20);
    nodes.push_back(std::make_shared<Node>("0"));
    for (int i = 1; i < 20; ++i) {
        nodes.push_back(std::make_shared<Node>(std::to_string(i)));
        nodes[i]->attachTo(nodes[i - 1]);
    }
    // Takes "3" out of the children of "2" first. While still attached it would have a second
    // owner, and the erase below would not destroy it.
    nodes[3]->detach();
    // Node "3" loses its last owner here while its child "4" is still held by the list.
    nodes.erase(nodes.begin() + 3);
}

void test_getPath() {
    auto a = std::make_shared<Node>("a");
    auto b = std::make_shared<Node>("b");
    auto c = std::make_shared<Node>("c");
    b->attachTo(a);
    c->attachTo(b);
    if (c->path() != "a/b/c") throw Located<py::value_error>("was expecting path 'a/b/c'");
}

void test_root() {
    Nodes nodes = chainOfFive();
    if (nodes[4]->root().get() != nodes[0].get()) throw Located<py::value_error>("root expected top node");
}

// Levels count the links up to the root: e lies under d, c, b and a, which makes 4.
void test_level() {
    Nodes nodes = chainOfFive();
    if (nodes[4]->level() != 4) throw Located<py::value_error>("expected level 4");
}

// Builds a with child b, which has the children c and f; c leads to d and e, while f holds g and
// i, and g holds h. Only g is streamed, and the output is not compared.
void test_printTree() {
    auto a = std::make_shared<Node>("a");
    auto b = std::make_shared<Node>("b");
    auto c = std::make_shared<Node>("c");
    auto d = std::make_shared<Node>("d");
    auto e = std::make_shared<Node>("e");
    auto f = std::make_shared<Node>("f");
    auto g = std::make_shared<Node>("g");
    auto h = std::make_shared<Node>("h");
    auto i = std::make_shared<Node>("i");
    a->addChild(b);
    b->addChild(c);
    c->addChild(d);
    d->addChild(e);
    f->addChild(g);
    g->addChild(h);
    f->addChild(i);
    // f already has its children when it is attached, so a whole subtree moves under b in one
    // step.
    f->attachTo(b);
    // The flush sends the text out before control returns to Python, whose own output is buffered
    // separately.
    std::cout << g << std::flush;
}

void test_children() {
    auto a = std::make_shared<Node>("a");
    auto b = std::make_shared<Node>("b");
    auto c = std::make_shared<Node>("c");
    b->attachTo(a);
    c->attachTo(a);
    const Nodes& children = a->children();
    if (children.size() != 2) throw Located<py::value_error>("expected 2 children");
    // The order matters: children are expected in the order they were attached, b before c.
    const std::vector<std::string> expectedPaths{"a/b", "a/c"};
    for (size_t k = 0; k < children.size(); ++k)
        if (children[k]->path() != expectedPaths[k]) throw Located<py::value_error>("expected path " + expectedPaths[k]);
}

// Gives the caller's node the children b and d, with c under b. The local pointers end with the
// routine, so the tree itself has to own the new nodes for the caller to see them.
void test_binding_addChildrenFromPython(std::shared_ptr<Node> node) {
    auto b = std::make_shared<Node>("b");
    auto c = std::make_shared<Node>("c");
    auto d = std::make_shared<Node>("d");
    b->attachTo(node);
    c->attachTo(b);
    d->attachTo(node);
}

// Positions count from 0 in order of attachment, so b, c and d give 0, 1 and 2, and the root a
// gives 0 as well.
void test_positionAmongSiblings() {
    auto a = std::make_shared<Node>("a");
    auto b = std::make_shared<Node>("b");
    auto c = std::make_shared<Node>("c");
    auto d = std::make_shared<Node>("d");
    b->attachTo(a);
    c->attachTo(a);
    d->attachTo(a);
    if (a->positionAmongSiblings() != 0) throw Located<py::value_error>("expected position 0 for node a");
    if (b->positionAmongSiblings() != 0) throw Located<py::value_error>("expected position 0 for node b");
    if (c->positionAmongSiblings() != 1) throw Located<py::value_error>("expected position 1 for node c");
    if (d->positionAmongSiblings() != 2) throw Located<py::value_error>("expected position 2 for node d");
}

}  // namespace tests::node
