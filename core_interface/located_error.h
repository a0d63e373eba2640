#pragma once
// A check's failure that remembers where it was thrown. Write `throw Located<pybind11::value_error>(message)`
// where a check fails: the exception is caught as the plain error it derives from, and the `tests`
// module raises it in Python exactly as that error, with "<file>:<line>" of the throw added as a
// note (PEP 678). The location comes from default arguments, so a throw site needs no macro; a
// helper that checks on its caller's behalf takes `SourceLine where = {}` and passes it on, so the
// note names the caller's line.
#include <utility>

namespace core {

struct SourceLine {
    SourceLine(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) : file(file), line(line) {}
    const char* file;
    unsigned line;
};

class ThrownAt {
public:
    explicit ThrownAt(SourceLine where) : _where(where) {}
    virtual ~ThrownAt() = default;
    const SourceLine& where() const { return _where; }

private:
    SourceLine _where;
};

template <typename Error>
class Located : public Error, public ThrownAt {
public:
    template <typename Message>
    explicit Located(Message&& message, SourceLine where = {}) : Error(std::forward<Message>(message)), ThrownAt(where) {}
};

}  // namespace core
