/*
 * Declares the tree routines, one namespace for each group. Those without parameters check their
 * own results: they return nothing on success and throw on a mismatch. Those with a parameter work
 * on the caller's file or node and leave the checking to the caller.
 */
#pragma once
// The routines of tests.io, tests.node, tests.data and tests.navigation.
#include <memory>
#include <string>

#include "core_names.h"

namespace core {
// A forward declaration is enough here, as Node appears only by reference or inside a shared_ptr.
class Node;
}

namespace tests::io {
void test_write_nodes(std::string filename);
// Writes the four-node tree to the file before reading it, so the caller need not prepare one.
std::shared_ptr<Node> test_read(std::string tmp_filename);
}  // namespace tests::io

namespace tests::node {
void test_init();
void test_name();
void test_setName();
void test_type();
void test_setType();
void test_binding_setNameAndTypeFromPython(Node& node);
void test_noData();
void test_children_empty();
void test_parent_empty();
void test_root_itself();
void test_level_0();
void test_positionAmongSiblings_null();
void test_getPath_itself();
void test_attachTo();
void test_attachTo_multiple_levels();
void test_addChild();
void test_addChildAsPointer();
void test_detach_0();
void test_detach_1();
void test_detach_2();
void test_detach_3();
void test_delete_multiple_descendants();
void test_getPath();
void test_root();
void test_level();
void test_printTree();
void test_children();
void test_binding_addChildrenFromPython(std::shared_ptr<Node> node);
void test_positionAmongSiblings();
}  // namespace tests::node

namespace tests::data {
void hasString();
void isNone();
void isScalar();
void expectedString();
}  // namespace tests::data

namespace tests::navigation {
void childByName();
void byName();
void byNamePattern();
void childByType();
void byType();
void byTypePattern();
}  // namespace tests::navigation
