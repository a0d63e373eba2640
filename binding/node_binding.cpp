// The Python type core.Node: the C++ node held by std::shared_ptr, so a node handed back to Python
// is the same Python object while that object lives.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sstream>

#include "Array.h"
#include "Node.h"
#include "text.h"

namespace py = pybind11;

namespace {
// The node's Array as a core.Array sharing its numpy array, or None for a node without an array.
py::object dataOf(const Node& node) {
    const auto* array = dynamic_cast<const Array*>(&node.data());
    if (!array || !array->pyArray()) return py::none();
    return py::cast(Array(*array));
}

// A core.Array is stored as it is (sharing its numpy array), None clears the data, a str becomes a
// text array as core.Array(str) makes it, anything else goes through numpy.asarray, which wraps an
// existing ndarray without copying it.
void setDataOf(Node& node, const py::object& value) {
    if (value.is_none()) {
        node.setData(Data());
    } else if (py::isinstance<Array>(value)) {
        node.setData(value.cast<const Array&>());
    } else if (py::isinstance<py::str>(value)) {
        node.setData(Array(value.cast<Text>().bytes));
    } else {
        py::array array = py::module_::import("numpy").attr("asarray")(value);
        node.setData(Array(array));
    }
}

py::str rendering(const std::shared_ptr<Node>& node) {
    std::ostringstream os;
    os << node;
    return readableText(os.str());
}
}  // namespace

void bindNode(py::module_& m) {
    using NodePtr = std::shared_ptr<Node>;
    py::class_<Node, NodePtr>(m, "Node",
                              "A named, typed tree node; a parent owns its children in attach order. Names and types "
                              "are bytes in the core: they cross as str decoded from UTF-8, any byte that is not "
                              "valid UTF-8 as a lone surrogate (errors='surrogateescape', as os.fsdecode does), so "
                              "that passing them back finds the same bytes; str(node) shows such bytes as \\xNN.")
        .def(py::init([](const Text& name, const Text& type) { return std::make_shared<Node>(name.bytes, type.bytes); }),
             py::arg("name"), py::arg("type") = "DataArray_t")
        .def("name", [](const Node& node) { return Text{node.name()}; })
        .def("setName", [](Node& node, const Text& name) { node.setName(name.bytes); }, py::arg("name"))
        .def("type", [](const Node& node) { return Text{node.type()}; })
        .def("setType", [](Node& node, const Text& type) { node.setType(type.bytes); }, py::arg("type"))
        .def("children", &Node::children)
        .def("parent", [](const Node& node) { return node.parent().lock(); })
        .def("root", &Node::root)
        .def("path", [](const Node& node) { return Text{node.path()}; })
        .def("level", &Node::level)
        .def("positionAmongSiblings", &Node::positionAmongSiblings)
        .def("attachTo", &Node::attachTo, py::arg("parent").none(false))
        .def("addChild", &Node::addChild, py::arg("child").none(false))
        .def("detach", &Node::detach)
        .def("noData", &Node::noData)
        .def("data", &dataOf)
        .def("setData", &setDataOf, py::arg("data").none(true))
        .def("childByName", [](Node& node, const Text& name) { return node.nav().childByName(name.bytes); },
             py::arg("name"))
        .def("childByType", [](Node& node, const Text& type) { return node.nav().childByType(type.bytes); },
             py::arg("type"))
        .def("byName", [](Node& node, const Text& name, int depth) { return node.nav().byName(name.bytes, depth); },
             py::arg("name"), py::arg("depth") = 100)
        .def("byType", [](Node& node, const Text& type, int depth) { return node.nav().byType(type.bytes, depth); },
             py::arg("type"), py::arg("depth") = 100)
        .def("byNamePattern",
             [](Node& node, const Text& pattern, int depth) { return node.nav().byNamePattern(pattern.bytes, depth); },
             py::arg("pattern"), py::arg("depth") = 100)
        .def("byTypePattern",
             [](Node& node, const Text& pattern, int depth) { return node.nav().byTypePattern(pattern.bytes, depth); },
             py::arg("pattern"), py::arg("depth") = 100)
        .def("__str__", &rendering)
        .def("__repr__",
             [](const Node& node) { return readableText("<core.Node '" + node.path() + "' " + node.type() + ">"); });
}
