#pragma once

#include "Core/Result.h"

#include <cstdint>

namespace td
{
class KPSPersistDDX;

// An object that describes its saved state as one sequence of Xfer calls,
// used both for saving and for loading.
class IKPSPersist
{
public:
    virtual ~IKPSPersist() = default;
    virtual Result OnPersistBegin(KPSPersistDDX& ddx) = 0;
    virtual Result OnPersistEnd(KPSPersistDDX& ddx) = 0;
    virtual Result Persist(uint16_t schema, KPSPersistDDX& ddx) = 0;
};
} // namespace td
