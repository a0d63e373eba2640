#include "navigation.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "node.h"

namespace core {

namespace {
template <typename Match>
std::shared_ptr<Node> findChild(const Node& node, Match&& matches) {
    for (const auto& child : node.children())
        if (matches(*child)) return child;
    return nullptr;
}

// a == b, deciding most unequal texts inline from their sizes and end characters: a search compares
// the text with every node, and a call to memcmp for each would cost more than the rest of a visit.
inline bool sameText(const std::string& a, const std::string& b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    if (n == 0) return true;
    return a[0] == b[0] && a[n - 1] == b[n - 1] && std::memcmp(a.data(), b.data(), n) == 0;
}

// How many siblings ahead a search asks the processor to fetch: a large tree's nodes lie all over
// the heap, and a node fetched only when it is reached costs a full trip to memory.
constexpr std::ptrdiff_t kFetchAhead = 32;

// The text a search compares (a node's name or type) and its children's range.
template <typename Text> inline void fetchAhead(const Node* node, Text&& textOf) {
    __builtin_prefetch(&textOf(*node));
    __builtin_prefetch(&node->children());
}

// Depth first in child order, with an explicit stack of sibling ranges so a deep tree cannot
// overflow the call stack. The ranges point into the children lists, which nothing changes during
// the search. A range whose last node is being visited hands its place to that node's children,
// so a chain of single children needs one range, not one per level.
template <typename Text, typename Match>
std::shared_ptr<Node> findBelow(const Node& node, int depth, Text&& textOf, Match&& matches) {
    if (depth <= 0) return nullptr;
    struct Range {
        const std::shared_ptr<Node>* next;
        const std::shared_ptr<Node>* end;
        int level;  // of the nodes in the range: 1 for the children of `node`
    };
    std::vector<Range> open;
    open.reserve(64);
    const char* last = nullptr;
    const auto& top = node.children();
    open.push_back({top.data(), top.data() + top.size(), 1});
    while (!open.empty()) {
        Range& range = open.back();
        if (range.next == range.end) {
            open.pop_back();
            continue;
        }
        const std::shared_ptr<Node>& child = *range.next++;
        if (range.end - range.next > kFetchAhead) {
            fetchAhead(range.next[kFetchAhead].get(), textOf);
        } else {
            // Few siblings left: the next nodes are only known once reached. Nodes made one after
            // another tend to lie at a steady distance, so the memory that far ahead is asked for
            // (a prefetch of a wrong address costs nothing but the fetch).
            const char* here = reinterpret_cast<const char*>(child.get());
            const std::ptrdiff_t step = here - last;
            if (step > 0 && step < 1024)
                for (int line = 0; line < 4; ++line) __builtin_prefetch(here + kFetchAhead * step + 64 * line);
            last = here;
        }
        if (matches(textOf(*child))) return child;
        const auto& children = child->children();
        if (range.level < depth && !children.empty()) {
            const Range below{children.data(), children.data() + children.size(), range.level + 1};
            if (range.next == range.end) range = below;
            else open.push_back(below);
        }
    }
    return nullptr;
}

// ------------------------------------------------------------------ patterns

// Patterns are PCRE2 expressions set to read as ECMAScript ones do: "$" only at the very end,
// \uhhhh and \xhh escapes, "[]" matching nothing, a back reference to an unset group matching the
// empty text, "." matching neither "\n" nor "\r". Texts are searched as bytes (a UTF-8 name is its
// bytes), so "(*UTF)" in a pattern is refused.
constexpr uint32_t kCompileOptions =
    PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_UTF;

// Bounds on one text's search, so that no pattern can hang or exhaust a search (nested repeats such
// as "^(a+)+$" backtrack exponentially): steps of the matcher, and the memory the interpreter may
// take for backtracking (in KiB). PCRE2's own defaults allow 20 GB.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kHeapLimitKiB = 256 * 1024;
// The compiled code's stack grows on demand up to this; a search needing more goes to the interpreter.
constexpr size_t kJitStackBytes = size_t(8) << 20;

std::string pcre2Message(int code) {
    PCRE2_UCHAR text[256];
    if (pcre2_get_error_message(code, text, sizeof text) < 0) return "PCRE2 error " + std::to_string(code);
    return reinterpret_cast<const char*>(text);
}

template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)> using Owned = std::unique_ptr<T, Freer<T, Free>>;

char otherCase(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return static_cast<char>(u >= 'a' && u <= 'z' ? u - 32 : u >= 'A' && u <= 'Z' ? u + 32 : u);
}

// Whether text holds the byte c, in either ASCII case (the one PCRE2's tables fold in byte mode).
bool holds(const std::string& text, char c) {
    return std::memchr(text.data(), c, text.size()) || (otherCase(c) != c && std::memchr(text.data(), otherCase(c), text.size()));
}

// A compiled pattern and what PCRE2 knows every match needs: the minimum length, the first byte
// (at the start of the text when the pattern is anchored), a byte that must occur. A search tests
// these inline before calling the matcher, which costs more than the rest of a node's visit.
class Pattern {
public:
    explicit Pattern(const std::string& pattern) : _source(pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        const Owned<pcre2_compile_context, pcre2_compile_context_free> compileContext(pcre2_compile_context_create(nullptr));
        if (!compileContext) throw std::bad_alloc();
        pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_ANYCRLF);  // "." matches neither "\n" nor "\r"
        _code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kCompileOptions,
                                  &error, &offset, compileContext.get()));
        if (!_code)
            throw std::invalid_argument("invalid regular expression '" + pattern + "': " + pcre2Message(error) +
                                        " at offset " + std::to_string(offset));
        // Not every machine has a JIT. Memory checkers cannot follow the JIT's machine code, which reads
        // whole words of the subject past its end; CORE_PATTERN_NO_JIT=1 (make valgrind sets it) keeps
        // the interpreter, which finds the same matches.
        static const bool jitAllowed = [] {
            const char* setting = std::getenv("CORE_PATTERN_NO_JIT");
            return !setting || !*setting || std::strcmp(setting, "0") == 0;
        }();
        _jit = jitAllowed && pcre2_jit_compile(_code.get(), PCRE2_JIT_COMPLETE) == 0;
        _data.reset(pcre2_match_data_create(1, nullptr));
        _context.reset(pcre2_match_context_create(nullptr));
        if (!_data || !_context) throw std::bad_alloc();
        pcre2_set_match_limit(_context.get(), kMatchLimit);
        pcre2_set_heap_limit(_context.get(), kHeapLimitKiB);
        if (_jit) {
            _jitStack.reset(pcre2_jit_stack_create(32 * 1024, kJitStackBytes, nullptr));
            if (_jitStack) pcre2_jit_stack_assign(_context.get(), nullptr, _jitStack.get());
        }
        uint32_t options = 0, firstType = 0, first = 0, lastType = 0, last = 0;
        pcre2_pattern_info(_code.get(), PCRE2_INFO_ALLOPTIONS, &options);
        pcre2_pattern_info(_code.get(), PCRE2_INFO_MINLENGTH, &_minLength);
        pcre2_pattern_info(_code.get(), PCRE2_INFO_FIRSTCODETYPE, &firstType);
        pcre2_pattern_info(_code.get(), PCRE2_INFO_LASTCODETYPE, &lastType);
        if (firstType == 1) pcre2_pattern_info(_code.get(), PCRE2_INFO_FIRSTCODEUNIT, &first);
        if (lastType == 1) pcre2_pattern_info(_code.get(), PCRE2_INFO_LASTCODEUNIT, &last);
        _anchored = (options & PCRE2_ANCHORED) != 0;
        _first = firstType == 1 ? static_cast<char>(first) : '\0';
        _hasFirst = firstType == 1;
        _last = static_cast<char>(last);
        _hasLast = lastType == 1;
    }

    const std::string& source() const { return _source; }

    bool foundIn(const std::string& text) {
        if (text.size() < _minLength) return false;
        if (_hasFirst) {
            if (_anchored ? text[0] != _first && text[0] != otherCase(_first) : !holds(text, _first)) return false;
        }
        if (_hasLast && !holds(text, _last)) return false;
        return match(text, _jit ? 0 : PCRE2_NO_JIT);
    }

private:
    bool match(const std::string& text, uint32_t options) {
        const int result = pcre2_match(_code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options,
                                       _data.get(), _context.get());
        if (result >= 0) return true;
        if (result == PCRE2_ERROR_NOMATCH) return false;
        // The compiled code ran out of its stack: the interpreter keeps its state on the heap.
        if (result == PCRE2_ERROR_JIT_STACKLIMIT) return match(text, PCRE2_NO_JIT);
        throw std::runtime_error("the regular expression '" + _source + "' gave up on a text of " +
                                 std::to_string(text.size()) + " bytes: " + pcre2Message(result));
    }

    std::string _source;
    Owned<pcre2_code, pcre2_code_free> _code;
    Owned<pcre2_match_data, pcre2_match_data_free> _data;
    Owned<pcre2_match_context, pcre2_match_context_free> _context;
    Owned<pcre2_jit_stack, pcre2_jit_stack_free> _jitStack;
    bool _jit = false;
    uint32_t _minLength = 0;
    bool _anchored = false;
    bool _hasFirst = false;
    bool _hasLast = false;
    char _first = 0;
    char _last = 0;
};

// Compiling a pattern can cost more than searching a large tree with it: each thread keeps the
// last pattern it compiled (the match data and context are the thread's own too).
Pattern& compiledPattern(const std::string& pattern) {
    thread_local std::unique_ptr<Pattern> last;
    if (!last || last->source() != pattern) last = std::make_unique<Pattern>(pattern);  // kept if this throws
    return *last;
}
const std::string& nameOf(const Node& node) { return node.name(); }
}  // namespace

std::shared_ptr<Node> Navigation::childByName(const std::string& name) {
    return findChild(*_node, [&](const Node& n) { return n.name() == name; });
}

std::shared_ptr<Node> Navigation::childByType(const std::string& type) {
    return findChild(*_node, [&](const Node& n) { return n._type == type; });
}

std::shared_ptr<Node> Navigation::byName(const std::string& name, const int& depth) {
    return findBelow(*_node, depth, nameOf, [&](const std::string& text) { return sameText(text, name); });
}

std::shared_ptr<Node> Navigation::byType(const std::string& type, const int& depth) {
    const auto typeOf = [](const Node& n) -> const std::string& { return n._type; };
    return findBelow(*_node, depth, typeOf, [&](const std::string& text) { return sameText(text, type); });
}

std::shared_ptr<Node> Navigation::byNamePattern(const std::string& pattern, const int& depth) {
    Pattern& compiled = compiledPattern(pattern);
    return findBelow(*_node, depth, nameOf, [&](const std::string& text) { return compiled.foundIn(text); });
}

std::shared_ptr<Node> Navigation::byTypePattern(const std::string& pattern, const int& depth) {
    Pattern& compiled = compiledPattern(pattern);
    const auto typeOf = [](const Node& n) -> const std::string& { return n._type; };
    return findBelow(*_node, depth, typeOf, [&](const std::string& text) { return compiled.foundIn(text); });
}

// ------------------------------------------------------------------ every match

struct Descendants::Walk {
    std::optional<std::string> name;
    std::optional<std::string> type;
    // Each walk owns its patterns: walks go on side by side, and with other searches.
    std::unique_ptr<Pattern> namePattern;
    std::unique_ptr<Pattern> typePattern;
    int depth;
    // The nodes still to visit, the next one last, each with its level below the top.
    std::vector<std::pair<std::shared_ptr<Node>, int>> pending;
    // The node visited last, whose children are visited next.
    std::shared_ptr<Node> left;
    int leftLevel = 0;

    bool matches(const Node& node) const {
        return (!name || sameText(node._name, *name)) && (!type || sameText(node._type, *type)) &&
               (!namePattern || namePattern->foundIn(node._name)) && (!typePattern || typePattern->foundIn(node._type));
    }
};

Descendants::Descendants(std::shared_ptr<Node> top, const Criteria& criteria, int depth) : _walk(std::make_unique<Walk>()) {
    if (!top) throw std::invalid_argument("no node to walk below");
    _walk->name = criteria.name;
    _walk->type = criteria.type;
    if (criteria.namePattern) _walk->namePattern = std::make_unique<Pattern>(*criteria.namePattern);
    if (criteria.typePattern) _walk->typePattern = std::make_unique<Pattern>(*criteria.typePattern);
    _walk->depth = depth;
    _walk->left = std::move(top);
}

Descendants::Descendants(Descendants&&) noexcept = default;
Descendants& Descendants::operator=(Descendants&&) noexcept = default;
Descendants::~Descendants() = default;

std::shared_ptr<Node> Descendants::next() {
    Walk& walk = *_walk;
    for (;;) {
        if (walk.left) {
            if (walk.leftLevel < walk.depth) {
                const auto& children = walk.left->children();
                for (auto it = children.rbegin(); it != children.rend(); ++it) walk.pending.emplace_back(*it, walk.leftLevel + 1);
            }
            walk.left.reset();
        }
        if (walk.pending.empty()) return nullptr;
        auto [node, level] = std::move(walk.pending.back());
        walk.pending.pop_back();
        walk.left = node;
        walk.leftLevel = level;
        if (walk.matches(*node)) return node;
    }
}

}  // namespace core
