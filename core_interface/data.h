#pragma once
#include <memory>

#include "core_api.h"

namespace core {

// What a node carries. The base class is the empty data of a new node: none, no string, not scalar.
class CORE_API Data {
public:
    Data() = default;
    Data(const Data&) = default;
    Data& operator=(const Data&) = default;
    virtual ~Data();

    // A copy of the same dynamic type (an Array copy shares its numpy array).
    virtual std::unique_ptr<Data> clone() const;

    virtual bool hasString() const;
    virtual bool isNone() const;
    virtual bool isScalar() const;
};

}  // namespace core
