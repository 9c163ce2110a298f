#pragma once

#include "Engine/IEngine.h"
#include "Engine/ITransport.h"

namespace td
{
// The controller as the engine, the document, the time manager and the
// views see it. It also listens to the transport and to bounce progress.
class ITDController : public ITransport::Listener, public IEngine::BounceProgressListener
{
public:
    ~ITDController() override = default;

    // The controller's engine; null before it is created and after shutdown.
    virtual IEngine* GetEngineController() = 0;
};
} // namespace td
