#include "tree/tree_routines.h"

#include <stdexcept>

namespace tests::navigation {

void childByName() { throw std::logic_error("childByName: not built yet"); }
void byName() { throw std::logic_error("byName: not built yet"); }
void byNamePattern() { throw std::logic_error("byNamePattern: not built yet"); }
void childByType() { throw std::logic_error("childByType: not built yet"); }
void byType() { throw std::logic_error("byType: not built yet"); }
void byTypePattern() { throw std::logic_error("byTypePattern: not built yet"); }

}  // namespace tests::navigation
