// The Python type core.Node: the C++ node held by std::shared_ptr, so a node handed back to Python
// is the same Python object while that object lives.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "array.h"
#include "data_on_disk.h"
#include "navigation.h"
#include "node.h"
#include "text.h"

namespace py = pybind11;
using namespace core;

namespace {
// The node's Array as a core.Array sharing its numpy array, its core.DataOnDisk, or None for a node
// without data.
std::optional<std::variant<Array, DataOnDisk>> dataOf(const Node& node) {
    if (const auto* onDisk = dynamic_cast<const DataOnDisk*>(&node.data())) return DataOnDisk(*onDisk);
    const auto* array = dynamic_cast<const Array*>(&node.data());
    if (!array || !array->pyArray()) return std::nullopt;
    return Array(*array);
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

// A C++ node holds its parent weakly, so a node handed to Python alone would lose its ancestors as
// soon as the caller dropped the root (core.io.read(f).byName(...).level() gave 0). So while a
// core.Node object lives, its node's root is kept alive beside it: an entry per object whose node has
// a parent, dropped by a weak reference's callback when the object goes, and moved along when the
// node changes tree through attachTo, addChild or detach. The entries hold C++ nodes and weak
// references only, never a Python object, so they cannot close a reference cycle; the tree's own
// ownership (shared children, weak parent) is unchanged. Entries are also indexed by root, so a call
// finds its node's root without walking up, and a whole tree moving below another node moves its
// entries without a walk down.
class TreeKeepers {
public:
    // The root of the node's tree: from its entry, else by walking up (at once for a root).
    std::shared_ptr<Node> rootOf(Node& node) {
        auto found = _byNode.find(&node);
        return found != _byNode.end() ? found->second.root : node.root();
    }

    // `wrapper`, the core.Node object of `node`, is handed out (or has moved) in the tree of `root`.
    void keep(py::handle wrapper, Node& node, const std::shared_ptr<Node>& root) {
        auto found = _byNode.find(&node);
        if (found != _byNode.end()) {
            setRoot(found, root);
            return;
        }
        if (root.get() == &node) return;  // a root is held by its own object
        PyObject* reference = PyWeakref_NewRef(wrapper.ptr(), callback().ptr());
        if (!reference) throw py::error_already_set();
        _byNode.emplace(&node, Keeper{root, reference});
        _byReference.emplace(reference, &node);
        _byRoot[root.get()].insert(&node);
    }

    // How many times a node changed tree through Python: a root known for a node stays its root
    // while this count stays the same.
    uint64_t moves() const { return _moves; }

    // `moved` (object `wrapper`) went from the tree of `oldRoot` into that of `newRoot`.
    void moved(py::handle wrapper, Node& moved, const std::shared_ptr<Node>& oldRoot,
               const std::shared_ptr<Node>& newRoot) {
        ++_moves;
        if (oldRoot.get() == &moved) {
            // It was a root: every entry of its tree lies below it.
            auto tree = _byRoot.find(&moved);
            if (tree != _byRoot.end()) {
                const std::vector<const Node*> nodes(tree->second.begin(), tree->second.end());
                for (const Node* node : nodes) setRoot(_byNode.find(node), newRoot);
            }
            keep(wrapper, moved, newRoot);
            return;
        }
        // Part of a tree moved: its entries are found below the moved node, if the tree has any.
        if (_byRoot.find(oldRoot.get()) == _byRoot.end()) return;
        std::vector<const Node*> pending{&moved};
        while (!pending.empty()) {
            const Node* node = pending.back();
            pending.pop_back();
            auto found = _byNode.find(node);
            if (found != _byNode.end()) setRoot(found, newRoot);
            for (const auto& child : node->children()) pending.push_back(child.get());
        }
    }

private:
    struct Keeper {
        std::shared_ptr<Node> root;
        PyObject* reference;  // owned: the weak reference whose callback drops this entry
    };
    using Entry = std::unordered_map<const Node*, Keeper>::iterator;

    void setRoot(Entry entry, const std::shared_ptr<Node>& root) {
        if (entry->second.root == root) return;
        if (root.get() == entry->first) {  // the node became a root
            forget(entry);
            return;
        }
        unindex(entry);
        _byRoot[root.get()].insert(entry->first);
        std::shared_ptr<Node> previous = std::exchange(entry->second.root, root);
        // `previous` goes last: releasing a tree may release numpy arrays
    }

    void unindex(Entry entry) {
        auto tree = _byRoot.find(entry->second.root.get());
        tree->second.erase(entry->first);
        if (tree->second.empty()) _byRoot.erase(tree);
    }

    void forget(Entry entry) {
        unindex(entry);
        Keeper keeper = std::move(entry->second);
        _byReference.erase(keeper.reference);
        _byNode.erase(entry);
        Py_DECREF(keeper.reference);
        // keeper.root goes last, as above
    }

    const py::object& callback() {
        if (!_callback)
            _callback = py::cpp_function([this](py::handle reference) {
                auto node = _byReference.find(reference.ptr());
                if (node == _byReference.end()) return;
                auto entry = _byNode.find(node->second);
                if (entry != _byNode.end()) forget(entry);
            });
        return _callback;
    }

    std::unordered_map<const Node*, Keeper> _byNode;
    std::unordered_map<PyObject*, const Node*> _byReference;
    std::unordered_map<const Node*, std::unordered_set<const Node*>> _byRoot;
    py::object _callback;
    uint64_t _moves = 0;
};

// Never destroyed: core.Node objects may outlive the module's static objects at interpreter exit.
TreeKeepers& treeKeepers() {
    static auto* keepers = new TreeKeepers();
    return *keepers;
}
}  // namespace

// A node handed out by a method of core.Node, with the root of its tree: its Python object keeps
// that tree alive.
struct HeldNode {
    std::shared_ptr<Node> node;
    std::shared_ptr<Node> root;
};

namespace pybind11::detail {
template <>
struct type_caster<HeldNode> {
    PYBIND11_TYPE_CASTER(HeldNode, const_name("core.Node"));
    bool load(handle, bool) { return false; }  // a result type only
    static handle cast(const HeldNode& held, return_value_policy, handle) {
        object wrapper = pybind11::cast(held.node);
        treeKeepers().keep(wrapper, *held.node, held.root);
        return wrapper.release();
    }
};
}  // namespace pybind11::detail

namespace {
using NodePtr = std::shared_ptr<Node>;

// A node found below or above `self` lies in self's tree.
std::optional<HeldNode> heldOrNone(Node& self, NodePtr node) {
    if (!node) return std::nullopt;
    return HeldNode{std::move(node), treeKeepers().rootOf(self)};
}

std::vector<HeldNode> heldChildren(Node& self) {
    const NodePtr root = treeKeepers().rootOf(self);
    std::vector<HeldNode> children;
    children.reserve(self.children().size());
    for (const auto& child : self.children()) children.push_back({child, root});
    return children;
}

// The node that `path` names from `node`: names of children joined by "/" ("Zone1/GridCoordinates"),
// or, beginning with "/", a path from the top of the tree as in its file: below a CGNSTree_t root,
// which stands for the file's "/", or from the root itself for any other root (the node write_node
// wrote, at "/<its name>" in the file). Empty, with what is missing in `missing`, when a step is missing.
NodePtr nodeAt(const NodePtr& node, const std::string& path, std::string& missing) {
    NodePtr current = node;
    size_t begin = 0;
    if (!path.empty() && path[0] == '/') {
        current = treeKeepers().rootOf(*node);
        begin = 1;
        if (current->type() == "CGNSTree_t") {
            if (path == "/") return current;
        } else {
            const size_t end = path.find('/', 1);
            const std::string top = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            if (top != current->name()) {
                missing = "the top of the tree is '" + current->name() + "', not '" + top + "'";
                return nullptr;
            }
            if (end == std::string::npos) return current;
            begin = end + 1;
        }
    }
    for (;;) {
        const size_t end = path.find('/', begin);
        const std::string step = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (step.empty()) {
            missing = "a path names children by their names joined by '/', and this one has an empty name";
            return nullptr;
        }
        NodePtr child = current->nav().childByName(step);
        if (!child) {
            missing = "'" + current->path() + "' has no child '" + step + "'";
            return nullptr;
        }
        current = std::move(child);
        if (end == std::string::npos) return current;
        begin = end + 1;
    }
}

[[noreturn]] void raiseKeyError(const std::string& message) {
    PyErr_SetObject(PyExc_KeyError, readableText(message).ptr());
    throw py::error_already_set();
}

// A new tree of copies of `top` and its descendants (names, types, links and data, each node's data
// through `copyData`), with top's copy as its root. Without recursion: a deep tree must not
// overflow the stack.
template <typename CopyData>
NodePtr copyOfSubtree(const NodePtr& top, CopyData&& copyData) {
    NodePtr result = std::make_shared<Node>(*top);
    copyData(*top, *result);
    std::vector<std::pair<NodePtr, NodePtr>> pending{{top, result}};
    while (!pending.empty()) {
        auto [original, copy] = std::move(pending.back());
        pending.pop_back();
        for (const NodePtr& child : original->children()) {
            NodePtr childCopy = std::make_shared<Node>(*child);
            copyData(*child, *childCopy);
            childCopy->attachTo(copy);  // a leaf yet: attached without a walk up
            pending.emplace_back(child, std::move(childCopy));
        }
    }
    return result;
}

// The iterator of Node.descendants(): the walk, and the root of its top with the count of moves
// when it was known.
struct NodeWalk {
    Descendants matches;
    NodePtr root;
    uint64_t moves;
};

// attachTo, addChild and detach through the keepers: `moving` leaves its tree for `parent`'s, or
// becomes a root when parent is empty.
void move(const py::handle& movingObject, const NodePtr& moving, const NodePtr& parent) {
    TreeKeepers& keepers = treeKeepers();
    const NodePtr oldRoot = keepers.rootOf(*moving);
    if (parent) moving->attachTo(parent);
    else moving->detach();
    keepers.moved(movingObject, *moving, oldRoot, parent ? keepers.rootOf(*parent) : moving);
}
}  // namespace

void bindNode(py::module_& m) {
    py::class_<NodeWalk>(m, "Descendants", "The iterator that Node.descendants() gives: every match, one at a time.")
        .def(
            "__iter__",
            [](const py::object& self) { return py::reinterpret_borrow<py::typing::Iterator<HeldNode>>(self); },
            "The iterator itself.")
        .def(
            "__next__",
            [](NodeWalk& walk) {
                NodePtr found = walk.matches.next();
                if (!found) throw py::stop_iteration();
                // The root of the walk's top is the root of every node found, unless a node changed
                // tree meanwhile: asking each node found would walk up a deep tree once per node.
                TreeKeepers& keepers = treeKeepers();
                if (keepers.moves() != walk.moves) return HeldNode{found, keepers.rootOf(*found)};
                return HeldNode{found, walk.root};
            },
            "The next match; StopIteration once there is none left.");
    py::class_<Node, NodePtr>(m, "Node",
                              "A named, typed tree node, as in a CGNS tree. A parent owns its children in attach order; "
                              "a child refers to its parent weakly in C++, but a Node object that Python holds keeps "
                              "its whole tree alive, so parent() and root() stay valid while it lives. A node is a "
                              "container of its children: node['Zone/GridCoordinates'], len(node), iteration over the "
                              "children, 'Zone' in node. Names and "
                              "types are bytes in the core: they cross as str decoded from UTF-8, any byte that is "
                              "not valid UTF-8 as a lone surrogate (errors='surrogateescape', as os.fsdecode does), "
                              "so that passing them back finds the same bytes; str(node) shows such bytes as \\xNN.")
        .def(py::init([](const Text& name, const Text& type) { return std::make_shared<Node>(name.bytes, type.bytes); }),
             py::arg("name"), py::arg("type") = "DataArray_t",
             "A new node without parent, children or data (noData() is True).")
        .def("name", [](const Node& node) { return Text{node.name()}; }, "The node's name.")
        .def("setName", [](Node& node, const Text& name) { node.setName(name.bytes); }, py::arg("name"),
             "Rename the node; its path and those of its descendants change with it. Any text is accepted, "
             "but core.io.write_node refuses names CGNS cannot hold.")
        .def("type", [](const Node& node) { return Text{node.type()}; }, "The node's type, e.g. 'DataArray_t' (the default) or 'Zone_t'.")
        .def("setType", [](Node& node, const Text& type) { node.setType(type.bytes); }, py::arg("type"), "Change the node's type.")
        .def(
            "children", [](Node& node) { return heldChildren(node); },
            "The direct children, in attach order (a new list; changing it does not change the tree). "
            "Empty for a leaf.")
        .def(
            "parent", [](Node& node) { return heldOrNone(node, node.parent().lock()); },
            "The parent node, or None for a node without parent (a root, or a detached node).")
        .def(
            "root",
            [](Node& node) {
                NodePtr root = treeKeepers().rootOf(node);
                return HeldNode{root, root};
            },
            "The top ancestor: the node itself when it has no parent.")
        .def("path", [](const Node& node) { return Text{node.path()}; },
             "The names from the root down to this node joined by '/', e.g. 'a/b/c'; a node without parent "
             "has its own name as path.")
        .def("level", &Node::level, "The number of ancestors: 0 for a node without parent, 1 for its children, ...")
        .def("positionAmongSiblings", &Node::positionAmongSiblings,
             "The index of the node in its parent's children (attach order), 0 for a node without parent.")
        .def(
            "attachTo",
            [](const NodePtr& self, const NodePtr& parent) { move(py::cast(self), self, parent); },
            py::arg("parent").none(false),
            "Make this node the last child of parent, leaving its previous parent first; its descendants come "
            "along. Attaching a node to itself or below one of its descendants raises ValueError naming both "
            "paths, and leaves the tree as it was.")
        .def(
            "addChild",
            [](const NodePtr& self, const NodePtr& child) { move(py::cast(child), child, self); },
            py::arg("child").none(false),
            "Append child as the last child of this node, as child.attachTo(self) does (and raises what it raises).")
        .def(
            "detach",
            [](const NodePtr& self) { move(py::cast(self), self, nullptr); },
            "Leave the parent; the siblings keep their order and the node keeps its descendants. Does nothing "
            "for a node without parent.")
        .def("noData", &Node::noData,
             "True when the node holds no items: no data at all (data() is None, str(node) says 'no data'), or an "
             "array of zero items (str(node) shows its dtype and a shape holding a 0). Data left on disk is data: "
             "False, and str(node) shows its dtype and shape followed by 'on disk'.")
        .def("data", &dataOf,
             "The node's data as a core.Array sharing its numpy array (no copy), a core.DataOnDisk for an array "
             "core.io.read left in its file, or None for a node without data.")
        .def("setData", &setDataOf, py::arg("data").none(true),
             "Set the node's data: a core.Array is stored as it is (sharing its numpy array), a str becomes a "
             "one-item byte-string array, None clears the data, anything else goes through numpy.asarray (an "
             "ndarray is shared, not copied).")
        .def(
            "childByName", [](Node& node, const Text& name) { return heldOrNone(node, node.nav().childByName(name.bytes)); },
            py::arg("name"), "The first direct child named exactly name (attach order), or None.")
        .def(
            "childByType", [](Node& node, const Text& type) { return heldOrNone(node, node.nav().childByType(type.bytes)); },
            py::arg("type"), "The first direct child of exactly this type (attach order), or None.")
        .def(
            "byName",
            [](Node& node, const Text& name, int depth) { return heldOrNone(node, node.nav().byName(name.bytes, depth)); },
            py::arg("name"), py::arg("depth") = 100,
            "The first descendant named exactly name, or None when none matches. The node itself is not "
            "searched. The search goes depth first in child order and looks depth levels down: depth=1 searches "
            "the children only, the default 100 stops 100 levels below the node (pass a larger depth for deeper "
            "trees), and depth <= 0 finds nothing. The name is one name, not a path: node['a/b'] takes a path, "
            "and descendants(name=...) gives every match.")
        .def(
            "byType",
            [](Node& node, const Text& type, int depth) { return heldOrNone(node, node.nav().byType(type.bytes, depth)); },
            py::arg("type"), py::arg("depth") = 100,
            "The first descendant of exactly this type, or None; searched as byName searches names (the node "
            "itself excluded, depth first, depth levels down).")
        .def(
            "byNamePattern",
            [](Node& node, const Text& pattern, int depth) {
                return heldOrNone(node, node.nav().byNamePattern(pattern.bytes, depth));
            },
            py::arg("pattern"), py::arg("depth") = 100,
            "The first descendant whose name contains a match of the ECMAScript regular expression pattern "
            "(anchor it with ^...$ for a whole-name match), or None; searched as byName. An invalid pattern "
            "raises ValueError naming it.")
        .def(
            "byTypePattern",
            [](Node& node, const Text& pattern, int depth) {
                return heldOrNone(node, node.nav().byTypePattern(pattern.bytes, depth));
            },
            py::arg("pattern"), py::arg("depth") = 100,
            "The first descendant whose type contains a match of the regular expression pattern, or None; as "
            "byNamePattern, for types.")
        .def(
            "link",
            [](const Node& node) -> std::optional<std::pair<Text, Text>> {
                const std::optional<NodeLink> link = node.link();
                if (!link) return std::nullopt;
                return std::make_pair(Text{link->file}, Text{link->path});
            },
            "(file, path) of the node this one links to (file empty within the same file), or None. A node with "
            "a link is written to a CGNS file as that link, not as its content; core.io.read gives it to a node "
            "read through a link.")
        .def(
            "setLink", [](Node& node, const Text& file, const Text& path) { node.setLink(file.bytes, path.bytes); },
            py::arg("file"), py::arg("path"),
            "Make the node stand for a link to path in file (empty file: the same file): core.io.write_node writes "
            "the link, not the node's content.")
        .def("removeLink", &Node::removeLink, "Forget the node's link: it is written with its own content again.")
        .def(
            "__getitem__",
            [](const NodePtr& self, const Text& path) {
                std::string missing;
                NodePtr found = nodeAt(self, path.bytes, missing);
                if (!found) raiseKeyError("no node '" + path.bytes + "' from '" + self->path() + "': " + missing);
                return HeldNode{found, treeKeepers().rootOf(*self)};
            },
            py::arg("path"),
            "node['Zone1/GridCoordinates']: the node at this path below node, names of children joined by '/' "
            "(the first child of each name, as childByName finds it). A path beginning with '/' is taken from the "
            "top of the tree as in its file: tree['/Base/Zone'] for a CGNSTree_t root, which stands for the file's "
            "'/', or for a root named Base. A missing node raises KeyError naming the first missing step.")
        .def(
            "__contains__",
            [](const NodePtr& self, const Text& path) {
                std::string missing;
                return nodeAt(self, path.bytes, missing) != nullptr;
            },
            py::arg("path"), "path in node: whether node[path] finds a node (a name is the shortest path).")
        .def("__len__", [](const Node& node) { return node.children().size(); }, "The number of children.")
        .def(
            "__iter__",
            [](Node& node) {
                return py::reinterpret_steal<py::typing::Iterator<HeldNode>>(
                    PyObject_GetIter(py::cast(heldChildren(node)).ptr()));
            },
            "The children in attach order, as children() lists them when the iteration starts.")
        .def(
            "__bool__", [](const Node&) { return true; },
            "Always True, a node without children too: `if node:` asks whether there is a node, not whether it "
            "has children (len(node) tells that).")
        .def(
            "descendants",
            [](const NodePtr& self, const std::optional<Text>& name, const std::optional<Text>& type,
               const std::optional<Text>& namePattern, const std::optional<Text>& typePattern,
               std::optional<int> depth) {
                Descendants::Criteria criteria;
                const auto bytes = [](const std::optional<Text>& text) {
                    return text ? std::optional<std::string>(text->bytes) : std::nullopt;
                };
                criteria.name = bytes(name);
                criteria.type = bytes(type);
                criteria.namePattern = bytes(namePattern);
                criteria.typePattern = bytes(typePattern);
                TreeKeepers& keepers = treeKeepers();
                return py::reinterpret_borrow<py::typing::Iterator<HeldNode>>(py::cast(
                    NodeWalk{Descendants(self, criteria, depth.value_or(INT_MAX)), keepers.rootOf(*self), keepers.moves()}));
            },
            py::kw_only(), py::arg("name") = py::none(), py::arg("type") = py::none(),
            py::arg("namePattern") = py::none(), py::arg("typePattern") = py::none(), py::arg("depth") = py::none(),
            py::keep_alive<0, 1>(),
            "An iterator over every descendant that matches all the criteria given (none: every descendant), in "
            "the order byName searches (depth first in child order; the node itself excluded): name and type "
            "exactly, namePattern and typePattern as byNamePattern searches. depth limits the levels below the "
            "node as for byName; None, the default, goes to any depth. Nodes are found one at a time as the "
            "iteration goes, so next(node.descendants(type='Zone_t'), None) stops at the first zone. An invalid "
            "pattern raises ValueError at the call.")
        .def(
            "__copy__",
            [](const NodePtr& self) {
                NodePtr copy = copyOfSubtree(self, [](const Node&, Node&) {});
                return HeldNode{copy, copy};
            },
            "copy.copy(node): a new tree copying node and its descendants (names, types, links), node's copy as "
            "its root; each copy shares the data of its original, as setData(original.data()) would.")
        .def(
            "__deepcopy__",
            [](const NodePtr& self, const py::typing::Dict<py::int_, py::object>& memo) {
                const py::object deepcopy = py::module_::import("copy").attr("deepcopy");
                NodePtr copy = copyOfSubtree(self, [&](const Node& original, Node& made) {
                    const auto* array = dynamic_cast<const Array*>(&original.data());
                    if (array && array->pyArray())
                        made.setData(Array(py::reinterpret_borrow<py::array>(deepcopy(array->pyArray(), memo))));
                });
                const HeldNode held{copy, copy};
                memo[py::int_(reinterpret_cast<uintptr_t>(py::cast(self).ptr()))] = py::cast(held);
                return held;  // the object just made, which the memo holds
            },
            py::arg("memo"),
            "copy.deepcopy(node): as copy.copy, but each array is copied too (numpy arrays shared between nodes of "
            "the subtree stay shared between their copies). Data left on disk stays a reference to its file.")
        .def("__str__", &rendering,
             "The subtree as an indented tree, one node per line: name, type and a summary of its data.")
        .def(
            "__repr__",
            [](const Node& node) { return readableText("<core.Node '" + node.path() + "' " + node.type() + ">"); },
            "<core.Node 'path' type>");
}
