#include "Navigation.h"

#include <regex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Node.h"

namespace {
template <typename Match>
std::shared_ptr<Node> findChild(const Node& node, Match&& matches) {
    for (const auto& child : node.children())
        if (matches(*child)) return child;
    return nullptr;
}

// Depth first in child order, with an explicit stack so a deep tree cannot overflow the call stack.
// The entries point into the children lists, which nothing changes during the search.
template <typename Match>
std::shared_ptr<Node> findBelow(const Node& node, int depth, Match&& matches) {
    if (depth <= 0) return nullptr;
    std::vector<std::pair<const std::shared_ptr<Node>*, int>> stack;
    auto pushChildren = [&stack](const Node& parent, int level) {
        const auto& children = parent.children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(&*it, level);
    };
    pushChildren(node, 1);
    while (!stack.empty()) {
        auto [entry, level] = stack.back();
        stack.pop_back();
        if (matches(**entry)) return *entry;
        if (level < depth) pushChildren(**entry, level + 1);
    }
    return nullptr;
}

std::regex compile(const std::string& pattern) {
    try {
        return std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        throw std::invalid_argument("invalid regular expression '" + pattern + "': " + error.what());
    }
}
}  // namespace

std::shared_ptr<Node> Navigation::childByName(const std::string& name) {
    return findChild(*_node, [&](const Node& n) { return n.name() == name; });
}

std::shared_ptr<Node> Navigation::childByType(const std::string& type) {
    return findChild(*_node, [&](const Node& n) { return n.type() == type; });
}

std::shared_ptr<Node> Navigation::byName(const std::string& name, const int& depth) {
    return findBelow(*_node, depth, [&](const Node& n) { return n.name() == name; });
}

std::shared_ptr<Node> Navigation::byType(const std::string& type, const int& depth) {
    return findBelow(*_node, depth, [&](const Node& n) { return n.type() == type; });
}

std::shared_ptr<Node> Navigation::byNamePattern(const std::string& pattern, const int& depth) {
    const std::regex regex = compile(pattern);
    return findBelow(*_node, depth, [&](const Node& n) { return std::regex_search(n.name(), regex); });
}

std::shared_ptr<Node> Navigation::byTypePattern(const std::string& pattern, const int& depth) {
    const std::regex regex = compile(pattern);
    return findBelow(*_node, depth, [&](const Node& n) {
        const std::string type = n.type();
        return std::regex_search(type, regex);
    });
}
