#pragma once
// The eleven element types an Array can hold, always in this order, and their type words.
#include <cstdint>

namespace core {

#define CORE_FOR_EACH_ELEMENT_TYPE(X) \
    X(bool) X(float) X(double) X(int8_t) X(int16_t) X(int32_t) X(int64_t) \
    X(uint8_t) X(uint16_t) X(uint32_t) X(uint64_t)

#define CORE_FOR_EACH_NUMERIC_TYPE(X) \
    X(float) X(double) X(int8_t) X(int16_t) X(int32_t) X(int64_t) \
    X(uint8_t) X(uint16_t) X(uint32_t) X(uint64_t)

template <typename T> struct ElementTypeWord;
#define CORE_ELEMENT_TYPE_WORD(type, word) \
    template <> struct ElementTypeWord<type> { static constexpr const char* value = word; };
CORE_ELEMENT_TYPE_WORD(bool, "bool")
CORE_ELEMENT_TYPE_WORD(float, "float")
CORE_ELEMENT_TYPE_WORD(double, "double")
CORE_ELEMENT_TYPE_WORD(int8_t, "int8")
CORE_ELEMENT_TYPE_WORD(int16_t, "int16")
CORE_ELEMENT_TYPE_WORD(int32_t, "int32")
CORE_ELEMENT_TYPE_WORD(int64_t, "int64")
CORE_ELEMENT_TYPE_WORD(uint8_t, "uint8")
CORE_ELEMENT_TYPE_WORD(uint16_t, "uint16")
CORE_ELEMENT_TYPE_WORD(uint32_t, "uint32")
CORE_ELEMENT_TYPE_WORD(uint64_t, "uint64")
#undef CORE_ELEMENT_TYPE_WORD

// An element type carried as a value, so that a generic lambda can be called once per type:
// f(TypeTag<T>{}) and, inside, `typename decltype(tag)::type`.
template <typename T> struct TypeTag { using type = T; };

// "float", "int8", ...: the word used in type messages and as routine suffix.
template <typename T> constexpr const char* typeWord() { return ElementTypeWord<T>::value; }

}  // namespace core
