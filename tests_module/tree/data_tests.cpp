#include "tree/tree_routines.h"

#include <stdexcept>

namespace tests::data {

void hasString() { throw std::logic_error("hasString: not built yet"); }
void isNone() { throw std::logic_error("isNone: not built yet"); }
void isScalar() { throw std::logic_error("isScalar: not built yet"); }
void expectedString() { throw std::logic_error("expectedString: not built yet"); }

}  // namespace tests::data
