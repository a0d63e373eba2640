#include "Navigation.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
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

// Whether c, escaped, stands for itself: the syntax characters and other punctuation.
bool escapesToItself(char c) { return std::strchr("^$\\.*+?()[]{}|/-,:;=!<>'\"#%&@~`_", c) != nullptr; }

// The end of the bracket expression starting at p[i] == '[', or npos when this reading is not sure
// of it (a nested '[' such as "[[:digit:]]", or no closing bracket).
size_t classEnd(const std::string& p, size_t i) {
    for (size_t j = i + 1; j < p.size(); ++j) {
        if (p[j] == '\\') ++j;
        else if (p[j] == '[') return std::string::npos;
        else if (p[j] == ']') return j + 1;
    }
    return std::string::npos;
}

// The end of the group starting at p[i] == '(', or npos.
size_t groupEnd(const std::string& p, size_t i) {
    int open = 0;
    for (size_t j = i; j < p.size(); ++j) {
        if (p[j] == '\\') {
            ++j;
        } else if (p[j] == '[') {
            const size_t end = classEnd(p, j);
            if (end == std::string::npos) return end;
            j = end - 1;
        } else if (p[j] == '(') {
            ++open;
        } else if (p[j] == ')' && --open == 0) {
            return j + 1;
        }
    }
    return std::string::npos;
}

// The longest run of characters that every match of the ECMAScript pattern contains one after
// another, or the empty text when there is none this reading is sure of. Searching for it first
// lets a search skip, for the price of a substring search, the texts the pattern cannot match.
// The reading is deliberately narrow: any construct it does not know (alternation, escapes other
// than character classes, assertions and escaped punctuation, nested brackets, braces outside a
// quantifier) gives the empty text, and the full regular expression decides alone.
//
// `atStart` is set when every match must moreover begin with that run: the pattern opens with "^"
// (the start of the text, as nothing here searches line by line) followed directly by the run.
std::string requiredLiteral(const std::string& p, bool& atStart) {
    atStart = false;
    std::string best, run;
    size_t runStart = 0;
    auto endRun = [&] {
        if (run.size() > best.size()) {
            best = run;
            atStart = runStart == 1 && p[0] == '^';
        }
        run.clear();
    };
    size_t i = 0;
    while (i < p.size()) {
        // One atom: whether it is one literal character, and where it ends.
        const char c = p[i];
        bool literal = false;
        char character = c;
        size_t next = i + 1;
        if (c == '\\') {
            if (i + 1 >= p.size()) return "";
            const char e = p[i + 1];
            if (escapesToItself(e)) {
                literal = true;
                character = e;
            } else if (!std::strchr("dDwWsSbB", e)) {
                return "";
            }
            next = i + 2;
        } else if (c == '[') {
            next = classEnd(p, i);
            if (next == std::string::npos) return "";
        } else if (c == '(') {
            next = groupEnd(p, i);
            if (next == std::string::npos) return "";
        } else if (std::strchr("|)]{}*+?", c)) {
            return "";
        } else if (c != '^' && c != '$' && c != '.') {
            literal = true;
        }
        // Its quantifier, if any: an atom that may be absent ends the run without joining it; one
        // that repeats joins it once and ends it.
        size_t least = 1;
        bool repeats = false;
        if (next < p.size() && std::strchr("*+?{", p[next])) {
            const char q = p[next];
            if (q == '{') {
                const size_t close = p.find('}', next);
                if (close == std::string::npos) return "";
                const std::string bounds = p.substr(next + 1, close - next - 1);
                const std::string low = bounds.substr(0, bounds.find(','));
                if (low.empty() || low.size() > 9 || bounds.find_first_not_of("0123456789,") != std::string::npos ||
                    bounds.find(',') != bounds.rfind(','))
                    return "";
                least = std::stoul(low);
                next = close + 1;
            } else {
                least = q == '+' ? 1 : 0;
                next += 1;
            }
            repeats = true;
            if (next < p.size() && p[next] == '?') ++next;  // lazy: the same texts match
        }
        if (literal && least > 0) {
            if (run.empty()) runStart = i;
            run += character;
        }
        if (!literal || repeats) endRun();
        i = next;
    }
    endRun();
    if (best.empty()) atStart = false;
    return best;
}

// libstdc++'s regular expression matcher recurses at least once per character it consumes (300 to
// 1000 bytes of stack per character here, more for each alternative): a name of some ten thousand
// characters would overflow the caller's stack and crash the process. The stack a search needs is
// estimated generously from the text and the pattern; one that may need more than an eighth of an
// ordinary 8 MiB thread stack runs on a thread of its own with a stack of that size (reserved, and
// only touched as deep as the search goes).
constexpr size_t kInlineStackBytes = size_t(1) << 20;
constexpr size_t kStackBytesPerStep = 256;

struct Search {
    const std::regex* regex;
    const std::string* text;
    std::match_results<std::string::const_iterator>* results;
    bool found = false;
    std::exception_ptr error;
};

void* runSearch(void* argument) {
    auto* search = static_cast<Search*>(argument);
    try {
        search->found = std::regex_search(search->text->begin(), search->text->end(), *search->results, *search->regex);
    } catch (...) {
        search->error = std::current_exception();
    }
    return nullptr;
}

// Whether text contains part (not empty). Names and types are short: scanned inline, a text costs
// less than the call that std::string::find would make for it.
inline bool contains(const std::string& text, const std::string& part) {
    const size_t n = text.size();
    const size_t m = part.size();
    if (m > n) return false;
    if (n > 64) return text.find(part) != std::string::npos;
    const char* t = text.data();
    const char first = part[0];
    for (size_t i = 0; i + m <= n; ++i)
        if (t[i] == first && std::memcmp(t + i + 1, part.data() + 1, m - 1) == 0) return true;
    return false;
}

// Whether text begins with part (not empty), the first character compared inline.
inline bool startsWith(const std::string& text, const std::string& part) {
    const size_t m = part.size();
    return text.size() >= m && text[0] == part[0] && std::memcmp(text.data(), part.data(), m) == 0;
}

// A compiled pattern and its required literal.
class Pattern {
public:
    explicit Pattern(const std::string& pattern)
        : _source(pattern), _literal(requiredLiteral(pattern, _atStart)), _bytesPerCharacter((pattern.size() + 16) * kStackBytesPerStep) {
        try {
            _regex = std::regex(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error& error) {
            throw std::invalid_argument("invalid regular expression '" + pattern + "': " + error.what());
        }
    }
    const std::string& source() const { return _source; }
    bool foundIn(const std::string& text) {
        if (_atStart ? !startsWith(text, _literal) : !_literal.empty() && !contains(text, _literal))
            return false;
        size_t stack = 0;
        if (__builtin_mul_overflow(text.size() + 1, _bytesPerCharacter, &stack) ||
            __builtin_add_overflow(stack, size_t(1) << 20, &stack))
            stack = std::numeric_limits<size_t>::max();
        if (stack <= kInlineStackBytes + (size_t(1) << 20))
            return std::regex_search(text.begin(), text.end(), _results, _regex);  // reuses _results' storage
        return searchOnLargeStack(text, stack);
    }

private:
    bool searchOnLargeStack(const std::string& text, size_t stack) {
        Search search{&_regex, &text, &_results, false, nullptr};
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        int status = pthread_attr_setstacksize(&attributes, stack);
        pthread_t thread;
        if (status == 0) status = pthread_create(&thread, &attributes, runSearch, &search);
        pthread_attr_destroy(&attributes);
        if (status != 0)
            throw std::runtime_error("a pattern search in a text of " + std::to_string(text.size()) +
                                     " bytes needs a stack of " + std::to_string(stack) +
                                     " bytes, which the system refuses: " + std::strerror(status));
        pthread_join(thread, nullptr);
        if (search.error) std::rethrow_exception(search.error);
        return search.found;
    }

    std::string _source;
    bool _atStart = false;  // declared before _literal, which sets it
    std::string _literal;
    size_t _bytesPerCharacter;
    std::regex _regex;
    std::match_results<std::string::const_iterator> _results;
};

// Compiling a pattern can cost more than searching a large tree with it (a character class such as
// \d fills a table over all 256 characters): each thread keeps the last pattern it compiled.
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
