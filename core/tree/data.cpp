/*
 * Gives the answers of an empty value; clone here copies only the base part, so derived classes
 * override it.
 */
#include "data.h"

namespace core {

Data::~Data() = default;

std::unique_ptr<Data> Data::clone() const { return std::make_unique<Data>(*this); }

bool Data::hasString() const { return false; }
bool Data::isNone() const { return true; }
bool Data::isScalar() const { return false; }

}  // namespace core
