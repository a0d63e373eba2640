// The stream rendering of a subtree: one line per node, indented by its depth below the node
// printed, each with its name, type and a short summary of its data.
#include <pybind11/numpy.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Node.h"

namespace py = pybind11;

namespace {
// Deeper lines keep this indentation and name their depth instead, so a very deep tree stays
// readable and its output grows linearly with the number of nodes.
constexpr size_t maxIndentedDepth = 32;

std::string summary(const Data& data) { return data.isNone() ? "no data" : "data"; }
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
