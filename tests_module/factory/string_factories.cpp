#include "factory/factory_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::factory {

void arrayFromString() { throw std::logic_error("arrayFromString: not built yet"); }
void arrayFromUnicodeString() { throw std::logic_error("arrayFromUnicodeString: not built yet"); }

}  // namespace tests::factory
