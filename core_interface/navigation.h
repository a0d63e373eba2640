#pragma once
#include <memory>
#include <string>

#include "core_api.h"

namespace core {

class Node;

// Searches below one node. Results are the very node objects of the tree, or an empty pointer.
class CORE_API Navigation {
public:
    explicit Navigation(Node& node) : _node(&node) {}

    // Direct children only.
    std::shared_ptr<Node> childByName(const std::string& name);
    std::shared_ptr<Node> childByType(const std::string& type);

    // Descendants down to `depth` levels below the node (1 = the children), depth first in child
    // order; the first match wins.
    std::shared_ptr<Node> byName(const std::string& name, const int& depth = 100);
    std::shared_ptr<Node> byType(const std::string& type, const int& depth = 100);
    // Regular expression (ECMAScript syntax, PCRE2 extensions accepted) searched anywhere inside the
    // name or type, byte by byte. An invalid pattern raises std::invalid_argument naming it with
    // PCRE2's message and offset; a pattern that exceeds the matcher's step or memory limit on a text
    // (nested repeats that backtrack without end) raises std::runtime_error naming it.
    std::shared_ptr<Node> byNamePattern(const std::string& pattern, const int& depth = 100);
    std::shared_ptr<Node> byTypePattern(const std::string& pattern, const int& depth = 100);

private:
    friend class Node;
    Node* _node;  // the node this navigation belongs to; rebound when the node is copied
};

}  // namespace core
