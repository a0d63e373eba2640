// Planning a write: the tree is checked whole and each node's place in the file decided (see
// write_plan.h); format/data_types.h says how each element type is stored.
#include "io/write_plan.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "array.h"
#include "data_on_disk.h"
#include "io/format/layout.h"
#include "element_dispatch.h"
#include "io/arrays.h"
#include "io.h"
#include "io/format/names.h"
#include "io/paths.h"
#include "io/errors.h"
#include "quoted.h"
#include "io/warnings.h"

namespace core::io::writing {

using namespace format;

namespace {

bool hasElementType(const py::dtype& dtype) {
    try {
        element_dispatch::dispatchElementType(dtype, [](auto) {});
        return true;
    } catch (const py::type_error&) {
        return false;
    }
}


class Planner {
public:
    explicit Planner(const std::string& filename)
        : _filename(filename), _prefix(cannot("write", filename)) {}

    std::vector<Plan> plan(const std::shared_ptr<Node>& top) {
        std::vector<Plan> plans;
        std::vector<std::shared_ptr<Node>> topLevel;
        if (top->type() == kTreeLabel) {
            topLevel = top->children();
        } else {
            topLevel.push_back(top);
        }
        // A whole file's tree may bring its own version node; a single node never replaces ours.
        bool hasVersion = false;
        if (top->type() == kTreeLabel) {
            if (!top->noData())
                refuse(*top, "a " + std::string(kTreeLabel) + " node stands for the file's root, which holds no data");
            for (const auto& node : topLevel) hasVersion = hasVersion || (node && node->name() == kVersionName);
        }
        std::unordered_set<std::string> topNames;
        if (!hasVersion) {
            Plan version;
            version.name = kVersionName;
            version.label = kVersionLabel;
            version.path = std::string("/") + kVersionName;
            version.type = dataType("R4");
            version.dims = {1};
            const float value = kLibraryVersion;
            version.content = BytesData{std::string(reinterpret_cast<const char*>(&value), sizeof value)};
            plans.push_back(std::move(version));
            topNames.insert(kVersionName);
        }
        // Depth-first, children in order, without recursion (trees may be deep).
        struct Pending {
            std::shared_ptr<Node> node;
            size_t depth;
            std::string parentPath;  // in the file
        };
        std::vector<Pending> stack;
        checkSiblings(topLevel, topNames, top->type() == kTreeLabel ? top : nullptr);
        for (auto it = topLevel.rbegin(); it != topLevel.rend(); ++it) stack.push_back({*it, 0, ""});
        while (!stack.empty()) {
            Pending pending = std::move(stack.back());
            stack.pop_back();
            const auto& node = pending.node;
            plans.push_back(planNode(node, pending.depth));
            Plan& planned = plans.back();
            planned.path = pending.parentPath + "/" + planned.name;
            warnOfCgnsRules(*node, planned);
            if (node->link()) continue;  // a link is written, not the content read through it
            const auto& children = node->children();
            if (planned.as<LinkData>() && !children.empty())
                refuse(*node, "a " + std::string(kLinkLabel) + " node stands for a link and cannot have children");
            std::unordered_set<std::string> names;
            const bool recordsType = planned.type && !planned.type->recorded.empty();
            if (recordsType) names.insert(kOriginalName);
            checkSiblings(children, names, node, recordsType);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back({*it, pending.depth + 1, planned.path});
        }
        return plans;
    }

private:
    // CGNS gives a base's cell and physical dimensions as I4, and its tools refuse the whole file
    // otherwise; numpy's default integer is int64. The data is written as it is, never narrowed.
    void warnOfCgnsRules(const Node& node, const Plan& plan) const {
        if (plan.label != "CGNSBase_t" || !plan.type || plan.type == dataType("I4")) return;
        warnings::warn(io::Warning::Cgns,
                          "writing CGNS file " + quoted(_filename) + ": node " + quoted(node.path()) + ": a CGNSBase_t node holds its cell and physical "
                          "dimensions as I4 (int32), which CGNS tools require; this data is " +
                          describeType(plan) + " and is written as it is (numpy.int32 data makes a valid base)");
    }

    // A relative link leads from the folder of the file that holds it. Written as it is into another
    // folder, a link read from a file may lead elsewhere or nowhere: links are never rewritten, but
    // the caller hears of it.
    void warnOfMovedLink(const Node& node, const NodeLink& link) const {
        if (link.folder.empty() || link.file.empty() || link.file[0] == '/') return;
        const std::string folder = canonical(folderOf(_filename));
        if (folder == link.folder) return;
        const std::string was = canonical(link.folder + "/" + link.file);
        const std::string now = canonical(folder + "/" + link.file);
        if (now == was && access(now.c_str(), F_OK) == 0) return;  // the same file by another way
        const bool found = access(now.c_str(), F_OK) == 0;
        warnings::warn(io::Warning::Link,
                          "writing CGNS file " + quoted(_filename) + ": node " + quoted(node.path()) + ": the link to " +
                              quoted(link.path) + " in " + quoted(link.file) + " was read from " + quoted(link.folder) +
                              ", where it leads to " + quoted(was) + "; from " + quoted(folder) + " it leads to " +
                              quoted(now) + (found ? ", another file" : ", which is not found") +
                              ". The link is written as it is");
    }

    static std::string describeType(const Plan& plan) {
        const std::string cgns(plan.type->cgns);
        return plan.type->recorded.empty() ? cgns : std::string(plan.type->recorded) + ", stored as " + cgns;
    }

    [[noreturn]] void refuse(const Node& node, const std::string& why) const {
        throw std::invalid_argument(_prefix + "node " + quoted(node.path()) + ": " + why);
    }

    // `names` holds the names already taken among these siblings; `parentRecordsType` when the
    // parent's widened data type takes the name of its record.
    void checkSiblings(const std::vector<std::shared_ptr<Node>>& siblings, std::unordered_set<std::string>& names,
                       const std::shared_ptr<Node>& parent, bool parentRecordsType = false) const {
        for (const auto& child : siblings) {
            if (!child) throw std::invalid_argument(_prefix + "a child of " + quoted(parent ? parent->path() : "") + " is null");
            checkName(*child);
            if (child->name() == kOriginalName && child->type() == kOriginalLabel)
                refuse(*child, "a " + std::string(kOriginalLabel) + " named " + quoted(kOriginalName) +
                                   " is reserved for recording a widened data type");
            if (!names.insert(child->name()).second) {
                if (!parent && child->name() == kVersionName)
                    refuse(*child, "the name " + quoted(kVersionName) + " is taken by the file's version node");
                if (parentRecordsType && child->name() == kOriginalName)
                    refuse(*child, "the name " + quoted(kOriginalName) +
                                       " is taken by the record of the parent's widened data type");
                refuse(*child, "the name " + quoted(child->name()) + " is used by another child of the same parent");
            }
        }
    }

    void checkName(const Node& node) const {
        const std::string& name = node.name();
        const std::string shown = quoted(name);
        if (name.empty()) refuse(node, "the name is empty, which CGNS refuses");
        if (name.size() > format::kMaxNameLength)
            refuse(node, "the name " + shown + " has " + std::to_string(name.size()) + " bytes, more than CGNS's " +
                             std::to_string(format::kMaxNameLength));
        if (name.find('/') != std::string::npos) refuse(node, "the name " + shown + " contains \"/\", which CGNS refuses");
        if (name.find('\0') != std::string::npos) refuse(node, "the name contains a NUL character");
        if (name == "." || name == "..") refuse(node, "the name " + shown + " is not usable in CGNS paths");
        if (name.front() == ' ' || name.back() == ' ')
            refuse(node, "the name " + shown + " has leading or trailing blanks, which CGNS would strip");
        const std::string label = node.type();
        if (label.size() > format::kMaxLabelLength)
            refuse(node, "the type " + quoted(label) + " has " + std::to_string(label.size()) +
                             " bytes, more than CGNS's " + std::to_string(format::kMaxLabelLength));
        if (label.find('\0') != std::string::npos) refuse(node, "the type contains a NUL character");
    }

    // The dimensions in the file: an optional leading extent (the bytes of a text item), then the
    // array's shape; (1) for a zero-dimensional array.
    std::vector<uint64_t> fileDimensions(const Node& node, const std::vector<size_t>& shape, size_t leading) const {
        std::vector<size_t> extents;
        if (leading) extents.push_back(leading);
        extents.insert(extents.end(), shape.begin(), shape.end());
        if (extents.empty()) extents.push_back(1);
        if (extents.size() > format::kMaxDimensions)
            refuse(node, "the data has " + std::to_string(extents.size()) + " dimensions in CGNS, more than its " +
                             std::to_string(format::kMaxDimensions));
        for (size_t extent : extents)
            if (extent > format::kMaxExtent)
                refuse(node, "the data's extent " + std::to_string(extent) +
                                 " is larger than the largest dimension the CGNS library reads, " +
                                 std::to_string(format::kMaxExtent));
        return std::vector<uint64_t>(extents.begin(), extents.end());
    }

    Plan planNode(const std::shared_ptr<Node>& shared, size_t depth) const {
        const Node& node = *shared;
        Plan plan;
        plan.depth = depth;
        plan.name = node.name();
        plan.label = node.type();
        const auto* array = dynamic_cast<const Array*>(&node.data());
        if (const std::optional<NodeLink> link = node.link()) {
            warnOfMovedLink(node, *link);
            return checkedLink(node, std::move(plan), link->file, link->path);
        }
        if (plan.label == kLinkLabel) return planLink(node, array, std::move(plan));
        if (const auto* onDisk = dynamic_cast<const DataOnDisk*>(&node.data())) {
            try {
                onDisk->checkSource();
            } catch (...) {
                rethrowWithin(_prefix + "node " + quoted(node.path()) + ": ", ErrorKind::Runtime);
            }
            plan.type = dataType(onDisk->cgnsType());
            plan.dims = onDisk->shape();
            plan.content = DiskData{std::make_shared<DataOnDisk>(*onDisk), shared, node.path()};
            return plan;
        }
        // No array at all is a node without data; an array without items keeps its type and shape.
        if (!array || !array->pyArray()) return plan;
        py::array source = array->pyArray();
        const py::dtype dtype = source.dtype();
        const char kind = dtype.kind();
        if (kind == 'S' || kind == 'U') return planText(node, *array, std::move(plan));
        if (py::detail::array_descriptor_proxy(dtype.ptr())->byteorder == '>')
            source = source.attr("astype")(dtype.attr("newbyteorder")("=")).cast<py::array>();
        if (!hasElementType(source.dtype()))
            refuse(node, "the data's dtype " + py::str(static_cast<py::handle>(dtype)).cast<std::string>() +
                             " has no CGNS data type (bool, integers of 8 to 64 bits, float32, float64 and text do)");
        Element element = Element::Bool;
        element_dispatch::dispatchElementType(source.dtype(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            element = elementOf<T>();
            // uint8 read from B1 is written back as B1.
            bool fromB1 = false;
            if constexpr (std::is_same_v<T, uint8_t>) fromB1 = arrays::markedType(source.dtype()) == "B1";
            plan.type = &storageOf(elementOf<T>(), fromB1);
        });
        plan.dims = fileDimensions(node, shapeOf(source), 0);
        // The array's own buffer serves when it holds the stored items in the file's order.
        const bool direct = plan.type->element == element && plan.type->recorded.empty() &&
                            (source.flags() & py::array::f_style);
        plan.content = ArrayData(std::move(source), direct, element);
        return plan;
    }

    // Text is written as characters (C1), NUL padding included:
    //   - a one-item array of at most one dimension is one text, C1 (bytes);
    //   - an S1 array is characters, its shape the file's dimensions (C1 (32, 2) reads back as such);
    //   - any other text array of item size n and shape s is C1 (n, s...).
    // Unicode text is stored as UTF-8 (its items of n bytes) and recorded as such.
    Plan planText(const Node& node, const Array& array, Plan plan) const {
        py::array source = array.pyArray();
        const bool unicode = source.dtype().kind() == 'U';
        const bool oneText = source.size() == 1 && source.ndim() <= 1;
        plan.type = &storageOf(unicode ? Element::Unicode : Element::Bytes);
        if (oneText) {
            std::string bytes;
            if (unicode)
                bytes = textOf(node, [&] { return array.extractString(); });
            else
                bytes.assign(static_cast<const char*>(source.data()), static_cast<size_t>(source.itemsize()));
            if (bytes.empty()) bytes.assign(1, '\0');
            plan.dims = fileDimensions(node, {}, bytes.size());
            plan.content = BytesData{std::move(bytes)};
            return plan;
        }
        if (unicode) source = textOf(node, [&] { return encodeUtf8(source); });
        const size_t itemSize = static_cast<size_t>(source.itemsize());
        plan.dims = fileDimensions(node, shapeOf(source), unicode || itemSize > 1 ? itemSize : 0);
        const bool direct = source.flags() & py::array::f_style;
        plan.content = ArrayData(std::move(source), direct, unicode ? Element::Unicode : Element::Bytes);
        return plan;
    }

    Plan planLink(const Node& node, const Array* array, Plan plan) const {
        const std::string expected = "a " + std::string(kLinkLabel) +
                                     " node needs as data a text array of two items: the target file and path";
        if (!array || array->isNone() || !array->hasString() || array->size() != 2) refuse(node, expected);
        py::array flat = array->pyArray().attr("reshape")(-1).cast<py::array>();
        const std::string file = textOf(node, [&] { return py::cast<std::string>(flat.attr("item")(0)); });
        const std::string path = textOf(node, [&] { return py::cast<std::string>(flat.attr("item")(1)); });
        return checkedLink(node, std::move(plan), file, path);
    }

    // A link to `path` in `file`, as CGNS can store it.
    Plan checkedLink(const Node& node, Plan plan, const std::string& file, const std::string& path) const {
        if (path.empty()) refuse(node, "the link's target path is empty");
        if (file.size() > format::kMaxLinkFileLength || path.size() > format::kMaxLinkPathLength)
            refuse(node, "the link's target is longer than CGNS allows (" + std::to_string(format::kMaxLinkFileLength) +
                             " bytes of file, " + std::to_string(format::kMaxLinkPathLength) + " of path)");
        if (file.find('\0') != std::string::npos || path.find('\0') != std::string::npos)
            refuse(node, "the link's target contains a NUL character");
        plan.content = LinkData{file, path};
        return plan;
    }

    // The text that get() makes of a node's data, or the node's refusal when that text has no UTF-8
    // form (numpy's unicode strings may hold lone surrogates).
    template <typename Get>
    auto textOf(const Node& node, Get&& get) const -> decltype(get()) {
        try {
            return get();
        } catch (const std::invalid_argument& error) {
            refuse(node, error.what());
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_UnicodeError)) throw;
            refuse(node, std::string("the text has no UTF-8 form: ") + error.what());
        } catch (const py::cast_error&) {
            refuse(node, "the text has no UTF-8 form");
        }
    }

    static std::vector<size_t> shapeOf(const py::array& array) {
        std::vector<size_t> shape;
        for (py::ssize_t d = 0; d < array.ndim(); ++d) shape.push_back(static_cast<size_t>(array.shape(d)));
        return shape;
    }

    static py::array encodeUtf8(const py::array& text) {
        py::module_ numpy = py::module_::import("numpy");
        py::object strings = py::hasattr(numpy, "strings") ? numpy.attr("strings") : numpy.attr("char");
        return strings.attr("encode")(text, "utf-8").cast<py::array>();
    }

    std::string _filename;
    std::string _prefix;
};

}  // namespace

ArrayData::ArrayData(py::array held, bool isDirect, format::Element itemElement)
    : array(std::move(held)), direct(isDirect), element(itemElement) {
    items = static_cast<const char*>(array.data());
    if (direct) return;  // written from `items` in the plan's dimensions
    itemSize = static_cast<size_t>(array.itemsize());
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        shape.push_back(static_cast<size_t>(array.shape(d)));
        strides.push_back(array.strides(d));
    }
    if (shape.empty()) {  // one item
        shape.push_back(1);
        strides.push_back(0);
    }
}

std::vector<Plan> plan(const std::string& filename, const std::shared_ptr<Node>& top) {
    return Planner(filename).plan(top);
}

std::string_view Plan::cgnsType() const {
    if (type) return type->cgns;
    return as<LinkData>() ? kLinkType : kNoDataType;
}

uint64_t Plan::items() const {
    if (!type) return 0;
    uint64_t items = 1;
    for (uint64_t extent : dims) items *= extent;
    return items;
}

// An upper bound of the disk space a node takes: its data as stored, and the HDF5 structure of a
// node (measured at 400 to 750 bytes, with the link index of a large group), and as much again for
// the record of a widened type.
uint64_t spaceBound(const Plan& plan) {
    constexpr uint64_t kNodeStructure = 1024;
    const bool records = plan.type && !plan.type->recorded.empty();
    uint64_t bytes = kNodeStructure * (records ? 2 : 1);
    if (const auto* held = plan.as<BytesData>()) return bytes + held->bytes.size();
    if (plan.type) bytes += plan.items() * plan.type->itemSize;
    return bytes;
}

}  // namespace core::io::writing
