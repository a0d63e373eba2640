// The Python type core.Node: the C++ node held by std::shared_ptr, so a node handed back to Python
// is the same Python object while that object lives.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sstream>

#include "Array.h"
#include "DataOnDisk.h"
#include "Node.h"

namespace py = pybind11;

namespace {
// The node's Array as a core.Array sharing its numpy array, its core.DataOnDisk, or None for a node
// without data.
py::object dataOf(const Node& node) {
    if (const auto* onDisk = dynamic_cast<const DataOnDisk*>(&node.data())) return py::cast(DataOnDisk(*onDisk));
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
    } else if (py::isinstance<DataOnDisk>(value)) {
        node.setData(value.cast<const DataOnDisk&>());
    } else if (py::isinstance<Array>(value)) {
        node.setData(value.cast<const Array&>());
    } else if (py::isinstance<py::str>(value)) {
        node.setData(Array(value.cast<std::string>()));
    } else {
        py::array array = py::module_::import("numpy").attr("asarray")(value);
        node.setData(Array(array));
    }
}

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
        .def("data", &dataOf)
        .def("setData", &setDataOf, py::arg("data").none(true))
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
        .def(
            "link",
            [](const Node& node) -> py::object {
                const std::optional<NodeLink> link = node.link();
                if (!link) return py::none();
                return py::make_tuple(link->file, link->path);
            },
            "(file, path) of the node this one links to (file empty within the same file), or None. A node with "
            "a link is written to a CGNS file as that link, not as its content.")
        .def("setLink", &Node::setLink, py::arg("file"), py::arg("path"))
        .def("removeLink", &Node::removeLink)
        .def("__str__", &rendering)
        .def("__repr__", [](const Node& node) { return "<core.Node '" + node.path() + "' " + node.type() + ">"; });
}
