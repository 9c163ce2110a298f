/*
 * Connects a saved object's Persist(schema, ddx) to the schema callbacks that KPSPersistStream
 * calls. Each callback checks that the ID is this class's and that the generation is not newer
 * than the class knows. It then runs Persist with a loading, storing or counting transfer object.
 * The begin and end hooks do nothing by default.
 */
#include "Persist/KPSPersistObject.h"

#include "Persist/KPSNullWriteStream.h"
#include "Persist/KPSPersistDDX.h"

namespace td
{
Result KPSPersistObject::LoadSchema(uint32_t id, uint16_t schema, IBasicStream* stream, uint64_t)
{
    if (id != GetPersistID() || schema > GetSchemaNumber())
        return InvalidArgument;
    // The payload size is not used here; the transfer object takes its limits from the chunk
    // bounds in KPSLoadContext.
    KPSPersistDDX ddx(stream, false, true);
    return Persist(schema, ddx);
}

Result KPSPersistObject::SaveSchema(uint32_t id, uint16_t schema, IBasicStream* stream, uint64_t* bytesWritten,
                                    bool clearDirty)
{
    if (id != GetPersistID() || bytesWritten == nullptr || schema > GetSchemaNumber())
        return InvalidArgument;
    if (stream == nullptr)
        return InvalidArgument;
    KPSPersistDDX ddx(stream, true, clearDirty);
    int64_t before = 0;
    Result r = stream->GetPosition(&before);
    if (r != Ok)
        return r;
    r = Persist(schema, ddx);
    // In recovery mode a failed Persist still has its bytes counted and returns Ok.
    if (r != Ok && KPSReportPersistError(__FILE__, __LINE__, r))
        return r;
    int64_t after = 0;
    if ((r = stream->GetPosition(&after)) != Ok)
        return r;
    *bytesWritten = after >= before ? static_cast<uint64_t>(after - before) : 0;
    return Ok;
}

Result KPSPersistObject::GetSizeSchema(uint32_t id, uint16_t schema, uint64_t* bytes)
{
    if (id != GetPersistID() || bytes == nullptr || schema > GetSchemaNumber())
        return InvalidArgument;
    KPSNullWriteStream counter;
    KPSPersistDDX ddx(&counter, true, false);
    // The highest position is used rather than the final one, so seeking back inside Persist does
    // not shrink the count. The count is set even when Persist fails.
    const Result r = Persist(schema, ddx);
    *bytes = counter.GetHighestPosition();
    return r;
}

Result KPSPersistObject::OnPersistBegin(KPSPersistDDX&)
{
    return Ok;
}

Result KPSPersistObject::OnPersistEnd(KPSPersistDDX&)
{
    return Ok;
}
} // namespace td
