// The Python type core.Node: the C++ node held by std::shared_ptr, so a node handed back to Python
// is the same Python object while that object lives.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sstream>

#include "Node.h"

namespace py = pybind11;

namespace {
std::string rendering(const std::shared_ptr<Node>& node) {
    std::ostringstream os;
    os << node;
    return os.str();
}
}  // namespace

void bindNode(py::module_& m) {
    using NodePtr = std::shared_ptr<Node>;
    py::class_<Node, NodePtr>(m, "Node", "A named, typed tree node; a parent owns its children in attach order.")
        .def(py::init([](const std::string& name, const std::string& type) { return std::make_shared<Node>(name, type); }),
             py::arg("name"), py::arg("type") = "DataArray_t")
        .def("name", &Node::name)
        .def("setName", &Node::setName, py::arg("name"))
        .def("type", &Node::type)
        .def("setType", &Node::setType, py::arg("type"))
        .def("children", &Node::children)
        .def("parent", [](const Node& node) { return node.parent().lock(); })
        .def("root", &Node::root)
        .def("path", &Node::path)
        .def("level", &Node::level)
        .def("positionAmongSiblings", &Node::positionAmongSiblings)
        .def("attachTo", &Node::attachTo, py::arg("parent").none(false))
        .def("addChild", &Node::addChild, py::arg("child").none(false))
        .def("detach", &Node::detach)
        .def("noData", &Node::noData)
        .def("childByName", [](Node& node, const std::string& name) { return node.nav().childByName(name); },
             py::arg("name"))
        .def("childByType", [](Node& node, const std::string& type) { return node.nav().childByType(type); },
             py::arg("type"))
        .def("byName", [](Node& node, const std::string& name, int depth) { return node.nav().byName(name, depth); },
             py::arg("name"), py::arg("depth") = 100)
        .def("byType", [](Node& node, const std::string& type, int depth) { return node.nav().byType(type, depth); },
             py::arg("type"), py::arg("depth") = 100)
        .def("byNamePattern",
             [](Node& node, const std::string& pattern, int depth) { return node.nav().byNamePattern(pattern, depth); },
             py::arg("pattern"), py::arg("depth") = 100)
        .def("byTypePattern",
             [](Node& node, const std::string& pattern, int depth) { return node.nav().byTypePattern(pattern, depth); },
             py::arg("pattern"), py::arg("depth") = 100)
        .def("__str__", &rendering)
        .def("__repr__", [](const Node& node) { return "<core.Node '" + node.path() + "' " + node.type() + ">"; });
}
