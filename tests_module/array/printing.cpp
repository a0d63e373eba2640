#include "array/array_routines.h"
#include "instantiate.h"

#include <stdexcept>

namespace tests::array {

void print() { throw std::logic_error("print: not built yet"); }
void ArrayPrintWithNone() { throw std::logic_error("ArrayPrintWithNone: not built yet"); }
void ArrayPrintWithString() { throw std::logic_error("ArrayPrintWithString: not built yet"); }
void ArrayPrintWithUnicodeString() { throw std::logic_error("ArrayPrintWithUnicodeString: not built yet"); }
void ArrayPrintWithContiguousArray() { throw std::logic_error("ArrayPrintWithContiguousArray: not built yet"); }
void ArrayPrintWithNonContiguousArray() { throw std::logic_error("ArrayPrintWithNonContiguousArray: not built yet"); }
void ArrayPrintWithLongArrayEven() { throw std::logic_error("ArrayPrintWithLongArrayEven: not built yet"); }
void ArrayPrintWithLongArrayOdd() { throw std::logic_error("ArrayPrintWithLongArrayOdd: not built yet"); }

}  // namespace tests::array
