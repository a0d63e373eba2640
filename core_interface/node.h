#pragma once
// A tree of named, typed nodes: a parent owns its children (in attach order), a child refers to
// its parent weakly. Nodes are made with std::make_shared<Node>(name, type).
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "data.h"
#include "navigation.h"
#include "core_api.h"

namespace core {

// What a node stands for when it is a link: the node at `path` in `file`, or in the node's own
// file when `file` is empty. A link read from a file knows the folder a relative `file` was taken
// from (canonical); a link made by hand does not (empty).
struct NodeLink {
    std::string file;
    std::string path;
    std::string folder;
    bool operator==(const NodeLink& other) const { return file == other.file && path == other.path; }
};

class CORE_API Node : public std::enable_shared_from_this<Node> {
public:
    explicit Node(const std::string& name = "", const std::string& type = "DataArray_t");
    // Same name, type and data (an Array copy shares its numpy array); no parent, no children.
    Node(const Node& other);
    Node& operator=(const Node&) = delete;
    // Releases a deep subtree without recursing once per level.
    ~Node();

    const std::string& name() const { return _name; }
    std::string type() const { return _type; }
    void setName(const std::string& name);
    void setType(const std::string& type);

    // Names from the top ancestor down, joined by "/".
    std::string path() const;
    uint64_t level() const;
    uint64_t positionAmongSiblings() const;
    std::weak_ptr<Node> parent() const { return _parent; }
    std::shared_ptr<Node> root();
    const std::vector<std::shared_ptr<Node>>& children() const { return _children; }

    // Append as last child. A node that has a parent leaves it first; attaching a node below
    // itself is refused (std::invalid_argument naming both paths).
    void attachTo(std::shared_ptr<Node> parent);
    void addChild(std::shared_ptr<Node> child);
    // Leave the parent (the siblings keep their order); harmless without parent.
    void detach();

    bool noData() const;
    const Data& data() const { return *_data; }
    void setData(const Data& data);

    Navigation& nav() { return _navigation; }

    // The link this node stands for, if any: a file writes it as a link, not its content (which
    // a read that follows the link fills in).
    std::optional<NodeLink> link() const;
    void setLink(const std::string& file, const std::string& path, const std::string& folder = "");
    void removeLink();

private:
    friend class Navigation;  // searches read the type in place instead of copying it per node
    friend class Descendants;
    // The fields every search reads, side by side: the name and the children's range share a
    // cache line more often, which counts once a tree no longer fits in the caches.
    std::string _name;
    std::vector<std::shared_ptr<Node>> _children;
    std::string _type;
    std::weak_ptr<Node> _parent;
    std::unique_ptr<Data> _data;
    Navigation _navigation{*this};
    std::unique_ptr<NodeLink> _link;  // last: searches never read it
};

// The subtree as an indented tree, one node per line: name, type and a summary of its data.
CORE_API std::ostream& operator<<(std::ostream& os, const std::shared_ptr<Node>& node);

}  // namespace core
