#include "node.h"

#include <stdexcept>
#include <utility>

namespace core {

namespace {
// The parent as a plain pointer. The pointer stays valid while the tree is not changed: a parent
// that can still be locked is owned by someone other than the temporary lock.
const Node* parentOf(const Node& node) { return node.parent().lock().get(); }

std::string notShared(const Node& node) {
    return "node '" + node.path() + "' is not held by a std::shared_ptr; make it with std::make_shared<Node>";
}
}  // namespace

Node::Node(const std::string& name, const std::string& type)
    : _name(name), _type(type), _data(std::make_unique<Data>()) {}

Node::Node(const Node& other)
    : std::enable_shared_from_this<Node>(),
      _name(other._name),
      _type(other._type),
      _data(other._data->clone()),
      _link(other._link ? std::make_unique<NodeLink>(*other._link) : nullptr) {}

Node::~Node() {
    // Releasing the children one by one would recurse once per level. Instead, a child this
    // destructor is the last owner of hands its own children over before it goes, so each
    // destructor below this one finds nothing left to release.
    std::vector<std::shared_ptr<Node>> pending = std::move(_children);
    while (!pending.empty()) {
        std::shared_ptr<Node> child = std::move(pending.back());
        pending.pop_back();
        if (child.use_count() == 1) {
            for (auto& grandchild : child->_children) pending.push_back(std::move(grandchild));
            child->_children.clear();
        }
    }
}

void Node::setName(const std::string& name) { _name = name; }

std::optional<NodeLink> Node::link() const {
    if (!_link) return std::nullopt;
    return *_link;
}

void Node::setLink(const std::string& file, const std::string& path, const std::string& folder) {
    if (path.empty()) throw std::invalid_argument("node '" + this->path() + "': a link needs a target path");
    _link = std::make_unique<NodeLink>(NodeLink{file, path, folder});
}

void Node::removeLink() { _link.reset(); }
void Node::setType(const std::string& type) { _type = type; }

std::string Node::path() const {
    std::vector<const Node*> chain;
    size_t length = 0;
    for (const Node* node = this; node; node = parentOf(*node)) {
        chain.push_back(node);
        length += node->_name.size();
    }
    std::string result;
    result.reserve(length + chain.size() - 1);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin()) result += '/';
        result += (*it)->_name;
    }
    return result;
}

uint64_t Node::level() const {
    uint64_t level = 0;
    for (const Node* node = parentOf(*this); node; node = parentOf(*node)) ++level;
    return level;
}

uint64_t Node::positionAmongSiblings() const {
    auto parent = _parent.lock();
    if (!parent) return 0;
    const auto& siblings = parent->_children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this) return i;
    return 0;
}

std::shared_ptr<Node> Node::root() {
    std::shared_ptr<Node> top;
    for (auto parent = _parent.lock(); parent; parent = parent->_parent.lock()) top = parent;
    if (top) return top;
    top = weak_from_this().lock();
    if (!top) throw std::logic_error(notShared(*this));
    return top;
}

void Node::attachTo(std::shared_ptr<Node> parent) {
    if (!parent) throw std::invalid_argument("cannot attach node '" + path() + "' to an empty parent");
    // Held for the whole call: leaving the old parent may drop its last other owner.
    auto self = weak_from_this().lock();
    if (!self) throw std::invalid_argument(notShared(*this));
    // Only a node with children can be an ancestor of another one; skipping the walk for a leaf
    // keeps building a long chain linear.
    bool cycle = parent.get() == this;
    if (!cycle && !_children.empty())
        for (const Node* node = parentOf(*parent); node && !cycle; node = parentOf(*node)) cycle = node == this;
    if (cycle)
        throw std::invalid_argument("cannot attach node '" + path() + "' below '" + parent->path() +
                                    "': a node cannot become its own descendant");
    detach();
    parent->_children.push_back(self);
    _parent = parent;
}

void Node::addChild(std::shared_ptr<Node> child) {
    if (!child) throw std::invalid_argument("cannot add an empty child to node '" + path() + "'");
    auto self = weak_from_this().lock();
    if (!self) throw std::invalid_argument(notShared(*this));
    child->attachTo(std::move(self));
}

void Node::detach() {
    auto parent = _parent.lock();
    _parent.reset();
    if (!parent) return;
    auto& siblings = parent->_children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->get() == this) {
            // Moved out first, so this node outlives the erase even when the parent owned it alone.
            std::shared_ptr<Node> self = std::move(*it);
            siblings.erase(it);
            return;
        }
    }
}

bool Node::noData() const { return _data->isNone(); }

void Node::setData(const Data& data) { _data = data.clone(); }

}  // namespace core
