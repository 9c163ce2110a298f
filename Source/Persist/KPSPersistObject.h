#pragma once

#include "Persist/IKPSPersist.h"
#include "Persist/KPSPersistStream.h"

namespace td
{
// Base of every saved object of the system. A derived class supplies
// Persist(schema, ddx) and GetPersistID(); a class listed in the table of
// contents returns 0 from NeedTOCEntry(); a class with generations returns its
// highest generation from GetSchemaNumber().
class KPSPersistObject : public KPSPersistStream, public IKPSPersist
{
public:
    using KPSPersistStream::KPSPersistStream;

    Result LoadSchema(uint32_t id, uint16_t schema, IBasicStream* stream, uint64_t payloadBytes) override;
    Result SaveSchema(uint32_t id, uint16_t schema, IBasicStream* stream, uint64_t* bytesWritten,
                      bool clearDirty) override;
    Result GetSizeSchema(uint32_t id, uint16_t schema, uint64_t* bytes) override;

    IKPSPersist* GetPersistHooks() noexcept override { return this; }

    Result OnPersistBegin(KPSPersistDDX& ddx) override;
    Result OnPersistEnd(KPSPersistDDX& ddx) override;
};
} // namespace td
