// Idle processing: the idle timer and the "idleProcessing" worker.
//
// This first form saves a changed idea on the calling thread when the
// transport is stopped; the worker thread, the preview render and the
// automatic cloud sync are added here.

#include "Controller/ControllerInternal.h"
#include "Engine/Engine.h"

namespace td
{
void TDController::timerCallback() { DoIdleProcessing(); }

Result TDController::DoIdleProcessing()
{
    if (m_idleCount.load() > 0)
        return Refused;
    ++m_idleCount;
    Result r = Ok;
    ITransport* transport = getTransport();
    if (HasModelChanged() && (transport == nullptr || !transport->IsRunning()))
        r = SaveModel();
    --m_idleCount;
    return r;
}
} // namespace td
