#include "tree/tree_routines.h"
#include "Node.h"

#include <stdexcept>

namespace tests::node {

void test_init() { throw std::logic_error("test_init: not built yet"); }
void test_name() { throw std::logic_error("test_name: not built yet"); }
void test_setName() { throw std::logic_error("test_setName: not built yet"); }
void test_type() { throw std::logic_error("test_type: not built yet"); }
void test_setType() { throw std::logic_error("test_setType: not built yet"); }
void test_binding_setNameAndTypeFromPython(Node& node) { throw std::logic_error("test_binding_setNameAndTypeFromPython: not built yet"); }
void test_noData() { throw std::logic_error("test_noData: not built yet"); }
void test_children_empty() { throw std::logic_error("test_children_empty: not built yet"); }
void test_parent_empty() { throw std::logic_error("test_parent_empty: not built yet"); }
void test_root_itself() { throw std::logic_error("test_root_itself: not built yet"); }
void test_level_0() { throw std::logic_error("test_level_0: not built yet"); }
void test_positionAmongSiblings_null() { throw std::logic_error("test_positionAmongSiblings_null: not built yet"); }
void test_getPath_itself() { throw std::logic_error("test_getPath_itself: not built yet"); }
void test_attachTo() { throw std::logic_error("test_attachTo: not built yet"); }
void test_attachTo_multiple_levels() { throw std::logic_error("test_attachTo_multiple_levels: not built yet"); }
void test_addChild() { throw std::logic_error("test_addChild: not built yet"); }
void test_addChildAsPointer() { throw std::logic_error("test_addChildAsPointer: not built yet"); }
void test_detach_0() { throw std::logic_error("test_detach_0: not built yet"); }
void test_detach_1() { throw std::logic_error("test_detach_1: not built yet"); }
void test_detach_2() { throw std::logic_error("test_detach_2: not built yet"); }
void test_detach_3() { throw std::logic_error("test_detach_3: not built yet"); }
void test_delete_multiple_descendants() { throw std::logic_error("test_delete_multiple_descendants: not built yet"); }
void test_getPath() { throw std::logic_error("test_getPath: not built yet"); }
void test_root() { throw std::logic_error("test_root: not built yet"); }
void test_level() { throw std::logic_error("test_level: not built yet"); }
void test_printTree() { throw std::logic_error("test_printTree: not built yet"); }
void test_children() { throw std::logic_error("test_children: not built yet"); }
void test_binding_addChildrenFromPython(std::shared_ptr<Node> node) { throw std::logic_error("test_binding_addChildrenFromPython: not built yet"); }
void test_positionAmongSiblings() { throw std::logic_error("test_positionAmongSiblings: not built yet"); }

}  // namespace tests::node
