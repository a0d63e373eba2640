// The `tests` extension: its import entry, its submodule tree and the registration of every
// routine. PYBIND11_MODULE supplies the interpreter version check and turns any error escaping the
// body into ImportError ("initialization failed" for a Python error, the message otherwise).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>

#include "node.h"
#include "core.h"
#include "learn_pybind11/learn_routines.h"
#include "located_error.h"
#include "registration.h"
#include "tree/tree_routines.h"

namespace py = pybind11;

void registerArraySubmodules(py::module_& top);

namespace {
bool nodeTypeRegistered() { return py::detail::get_type_info(typeid(Node)) != nullptr; }
}  // namespace

// A Node crossing the boundary of a routine. Python sees it as core.Node, a type that the `core`
// module registers; the signatures say so whether or not core was imported before `tests`.
struct CoreNode {
    std::shared_ptr<Node> node;
};

namespace pybind11::detail {
template <>
struct type_caster<CoreNode> {
    PYBIND11_TYPE_CASTER(CoreNode, const_name("core.Node"));

    // Before `import core` no Python object can be a Node: say what to do instead of pybind11's bare
    // argument mismatch.
    bool load(handle source, bool convert) {
        if (!nodeTypeRegistered())
            throw type_error("this routine takes a core.Node, and core is not imported yet: import core first (got " +
                             std::string(Py_TYPE(source.ptr())->tp_name) + ")");
        make_caster<std::shared_ptr<Node>> holder;
        if (!holder.load(source, convert)) return false;
        value.node = cast_op<std::shared_ptr<Node>>(std::move(holder));
        return true;
    }

    static handle cast(const CoreNode& value, return_value_policy policy, handle parent) {
        return make_caster<std::shared_ptr<Node>>::cast(value.node, policy, parent);
    }
};
}  // namespace pybind11::detail

namespace {
// A node-parameter routine as Python sees it. pybind11 lets None through as an empty pointer, which
// the routine would dereference: refuse it with TypeError, as any other non-Node argument is.
std::shared_ptr<Node> requireNode(CoreNode argument) {
    if (!argument.node) throw py::type_error("expected a core.Node, got None");
    return std::move(argument.node);
}
auto refusingNone(void (*routine)(Node&)) {
    return [routine](CoreNode node) { routine(*requireNode(std::move(node))); };
}
auto refusingNone(void (*routine)(std::shared_ptr<Node>)) {
    return [routine](CoreNode node) { routine(requireNode(std::move(node))); };
}

// test_read hands its tree to Python as a core.Node: a caller that has not imported core yet gets it
// imported before the routine writes its file, as its first use of a Node would have done.
CoreNode readWithCoreImported(std::string tmp_filename) {
    if (!nodeTypeRegistered()) {
        try {
            py::module_::import("core");
        } catch (py::error_already_set& error) {
            py::raise_from(error, PyExc_ImportError,
                           "tests.io.test_read returns a core.Node, and importing core failed: import core first");
            throw py::error_already_set();
        }
    }
    return {tests::io::test_read(std::move(tmp_filename))};
}

// The project's root folder, as the compiler names this file's location: <root>/tests_module/module.cpp.
const std::string& projectRoot() {
    static const std::string root = [] {
        std::string file = __builtin_FILE();
        const std::string self = "tests_module/module.cpp";
        return file.size() >= self.size() && file.compare(file.size() - self.size(), self.size(), self) == 0
                   ? file.substr(0, file.size() - self.size())
                   : std::string();
    }();
    return root;
}

std::string projectRelative(const char* file) {
    const std::string& root = projectRoot();
    if (!root.empty() && std::strncmp(file, root.c_str(), root.size()) == 0) return file + root.size();
    return file;
}

// A failed check thrown as Located<E> becomes the very Python exception pybind11 makes of E (type,
// message, cause), with "<file>:<line>" of the check added as a note. Any other exception goes on to
// pybind11's own translators unchanged.
void raiseWithCheckLine(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const ThrownAt& check) {
        if (!py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators))
            throw;
        PyObject* raised = PyErr_GetRaisedException();
        if (!raised) return;
        const std::string note = projectRelative(check.where().file) + ":" + std::to_string(check.where().line);
        PyObject* added = PyObject_CallMethod(raised, "add_note", "s", note.c_str());
        if (added) Py_DECREF(added);
        else PyErr_Clear();  // the exception stays as it was, without the note
        PyErr_SetRaisedException(raised);
    }
}
}  // namespace

PYBIND11_MODULE(tests, m) {
    ensureFactoryInitialized();
    py::register_local_exception_translator(&raiseWithCheckLine);

    registration::Submodule io(m.def_submodule("io"));
    io.def("test_write_nodes", &tests::io::test_write_nodes, "test write a cgns file",
           py::arg("filename") = "test.cgns");
    io.def("test_read", &readWithCoreImported, "test read a cgns file", py::arg("tmp_filename") = "test_read.cgns");

    registerArraySubmodules(m);

    using namespace tests::node;
    registration::Submodule node(m.def_submodule("node"));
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

    registration::Submodule data(m.def_submodule("data"));
    data.def("hasString", &tests::data::hasString);
    data.def("isNone", &tests::data::isNone);
    data.def("isScalar", &tests::data::isScalar);
    data.def("expectedString", &tests::data::expectedString);

    using namespace tests::navigation;
    registration::Submodule navigation(m.def_submodule("navigation"));
    navigation.def("childByName", &childByName);
    navigation.def("byName", &byName);
    navigation.def("byNamePattern", &byNamePattern);
    navigation.def("childByType", &childByType);
    navigation.def("byType", &byType);
    navigation.def("byTypePattern", &byTypePattern);

    registration::Submodule learn(m.def_submodule("learn_pybind11"));
    learn.def("slicingReferences", &tests::learn_pybind11::slicingReferences);
    learn.def("pointerAccess", &tests::learn_pybind11::pointerAccess);
}
