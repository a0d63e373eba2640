// The stream rendering of a subtree: one line per node, indented by its depth below the node
// printed, each with its name, type and a short summary of its data.
#include <pybind11/numpy.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "array.h"
#include "data_on_disk.h"
#include "node.h"
#include "quoted.h"

namespace core {

namespace py = pybind11;

namespace {
// Deeper lines keep this indentation and name their depth instead, so a very deep tree stays
// readable and its output grows linearly with the number of nodes.
constexpr size_t maxIndentedDepth = 32;
constexpr size_t maxTextLength = 40;

// Where a text of UTF-8 may be cut at or before `limit` bytes without splitting a character: back
// over continuation bytes (10xxxxxx) to the byte that begins their character. Bytes that are not
// UTF-8 at all are cut anywhere, at most three bytes back.
size_t characterBoundary(const std::string& text, size_t limit) {
    if (limit >= text.size()) return text.size();
    size_t cut = limit;
    while (cut > 0 && limit - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? limit : cut;
}

// The text on one line, quoted as the core quotes texts, long texts cut between characters.
std::string shortText(const std::string& text) {
    const size_t shown = characterBoundary(text, maxTextLength);
    std::string out = quoted(std::string_view(text).substr(0, shown));
    if (shown < text.size()) out += "...";
    return out;
}

// "float64 (2, 3)": the dtype and the shape as numpy writes a tuple.
template <typename Extents>
std::string dtypeAndShape(const std::string& dtype, const Extents& shape) {
    std::string out = dtype + " (";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(shape[i]);
    }
    out += shape.size() == 1 ? ",)" : ")";
    return out;
}

// What noData() answers shows here: "no data" for none, a shape holding a 0 for an array without
// items; data left in its file is data, shown as loading would give it.
std::string summary(const Data& data) {
    if (const auto* onDisk = dynamic_cast<const DataOnDisk*>(&data))
        return dtypeAndShape(onDisk->dtype(), onDisk->shape()) + " on disk";
    const auto* array = dynamic_cast<const Array*>(&data);
    if (!array || !array->pyArray()) return "no data";
    if (array->hasString()) return "text " + shortText(array->extractString());
    return dtypeAndShape(py::str(array->pyArray().dtype()), array->shape());
}
}  // namespace

std::ostream& operator<<(std::ostream& os, const std::shared_ptr<Node>& node) {
    if (!node) return os << "(no node)\n";
    // Explicit stack: depth first in child order without recursing once per level.
    std::vector<std::pair<const Node*, size_t>> stack{{node.get(), 0}};
    while (!stack.empty()) {
        const auto [current, depth] = stack.back();
        stack.pop_back();
        os << std::string(2 * std::min(depth, maxIndentedDepth), ' ');
        if (depth > maxIndentedDepth) os << "(depth " << depth << ") ";
        os << current->name() << " [" << current->type() << "] " << summary(current->data()) << '\n';
        const auto& children = current->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(it->get(), depth + 1);
    }
    return os;
}

}  // namespace core
