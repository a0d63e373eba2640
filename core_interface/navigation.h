#pragma once
#include <climits>
#include <memory>
#include <optional>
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

// Every descendant of a node that matches, one at a time, in the order the searches above visit
// nodes (depth first in child order), down to `depth` levels below it (1 = the children). The walk
// holds the nodes it has still to visit, so the tree may change meanwhile: the children of a node
// are taken as they are when the walk moves on from it.
class CORE_API Descendants {
public:
    // What a node must match: every criterion given (none given: every node). Patterns are searched
    // as byNamePattern searches them, and an invalid one throws std::invalid_argument here.
    struct Criteria {
        std::optional<std::string> name;
        std::optional<std::string> type;
        std::optional<std::string> namePattern;
        std::optional<std::string> typePattern;
    };

    Descendants(std::shared_ptr<Node> top, const Criteria& criteria, int depth = INT_MAX);
    Descendants(Descendants&&) noexcept;
    Descendants& operator=(Descendants&&) noexcept;
    ~Descendants();

    // The next match, or an empty pointer once there is none left.
    std::shared_ptr<Node> next();

private:
    struct Walk;
    std::unique_ptr<Walk> _walk;
};

}  // namespace core
