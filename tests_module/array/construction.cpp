#include "array/array_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::array {

void constructorEmpty() { throw std::logic_error("constructorEmpty: not built yet"); }
void constructorPyArray() { throw std::logic_error("constructorPyArray: not built yet"); }
void constructorString() { throw std::logic_error("constructorString: not built yet"); }
void constructorAnotherArray() { throw std::logic_error("constructorAnotherArray: not built yet"); }
void getArrayProperties() { throw std::logic_error("getArrayProperties: not built yet"); }
void sharingData() { throw std::logic_error("sharingData: not built yet"); }

}  // namespace tests::array
