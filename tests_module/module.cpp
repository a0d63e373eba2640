// The `tests` extension: its import entry, its submodule tree and the registration of every
// routine. PYBIND11_MODULE supplies the interpreter version check and turns any error escaping the
// body into ImportError ("initialization failed" for a Python error, the message otherwise).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "Node.h"
#include "core.h"
#include "learn_pybind11/learn_routines.h"
#include "registration.h"
#include "tree/tree_routines.h"

namespace py = pybind11;

void registerArraySubmodules(py::module_& top);

namespace {
// A node-parameter routine as Python sees it. pybind11 lets None through as an empty pointer, which
// the routine would dereference: refuse it with TypeError, as any other non-Node argument is.
std::shared_ptr<Node> requireNode(std::shared_ptr<Node> node) {
    if (!node) throw py::type_error("expected a core.Node, got None");
    return node;
}
auto refusingNone(void (*routine)(Node&)) {
    return [routine](std::shared_ptr<Node> node) { routine(*requireNode(std::move(node))); };
}
auto refusingNone(void (*routine)(std::shared_ptr<Node>)) {
    return [routine](std::shared_ptr<Node> node) { routine(requireNode(std::move(node))); };
}
}  // namespace

PYBIND11_MODULE(tests, m) {
    ensureFactoryInitialized();

    auto io = m.def_submodule("io");
    io.def("test_write_nodes", &tests::io::test_write_nodes, "test write a cgns file",
           py::arg("filename") = "test.cgns");
    io.def("test_read", &tests::io::test_read, "test read a cgns file", py::arg("tmp_filename") = "test_read.cgns");

    registerArraySubmodules(m);

    using namespace tests::node;
    auto node = m.def_submodule("node");
    node.def("test_init", &test_init);
    node.def("test_name", &test_name);
    node.def("test_setName", &test_setName);
    node.def("test_type", &test_type);
    node.def("test_setType", &test_setType);
    node.def("test_binding_setNameAndTypeFromPython", refusingNone(&test_binding_setNameAndTypeFromPython));
    node.def("test_noData", &test_noData);
    node.def("test_children_empty", &test_children_empty);
    node.def("test_parent_empty", &test_parent_empty);
    node.def("test_root_itself", &test_root_itself);
    node.def("test_level_0", &test_level_0);
    node.def("test_positionAmongSiblings_null", &test_positionAmongSiblings_null);
    node.def("test_getPath_itself", &test_getPath_itself);
    node.def("test_attachTo", &test_attachTo);
    node.def("test_attachTo_multiple_levels", &test_attachTo_multiple_levels);
    node.def("test_addChild", &test_addChild);
    node.def("test_addChildAsPointer", &test_addChildAsPointer);
    node.def("test_detach_0", &test_detach_0);
    node.def("test_detach_1", &test_detach_1);
    node.def("test_detach_2", &test_detach_2);
    node.def("test_detach_3", &test_detach_3);
    node.def("test_delete_multiple_descendants", &test_delete_multiple_descendants);
    node.def("test_getPath", &test_getPath);
    node.def("test_root", &test_root);
    node.def("test_level", &test_level);
    node.def("test_printTree", &test_printTree);
    node.def("test_children", &test_children);
    node.def("test_binding_addChildrenFromPython", refusingNone(&test_binding_addChildrenFromPython));
    node.def("test_positionAmongSiblings", &test_positionAmongSiblings);

    auto data = m.def_submodule("data");
    data.def("hasString", &tests::data::hasString);
    data.def("isNone", &tests::data::isNone);
    data.def("isScalar", &tests::data::isScalar);
    data.def("expectedString", &tests::data::expectedString);

    using namespace tests::navigation;
    auto navigation = m.def_submodule("navigation");
    navigation.def("childByName", &childByName);
    navigation.def("byName", &byName);
    navigation.def("byNamePattern", &byNamePattern);
    navigation.def("childByType", &childByType);
    navigation.def("byType", &byType);
    navigation.def("byTypePattern", &byTypePattern);

    auto learn = m.def_submodule("learn_pybind11");
    learn.def("slicingReferences", &tests::learn_pybind11::slicingReferences);
    learn.def("pointerAccess", &tests::learn_pybind11::pointerAccess);
}
