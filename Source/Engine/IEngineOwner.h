#pragma once

#include "Engine/IEngine.h"
#include "Engine/ITransport.h"

namespace td
{
// What the engine, its time manager and its transport need of the object
// that owns the engine: the engine itself, and an ear for transport changes
// and bounce progress. The application's controller implements it; engine
// tests implement it with a stand-in.
class IEngineOwner : public ITransport::Listener, public IEngine::BounceProgressListener
{
public:
    ~IEngineOwner() override = default;

    // The owner's engine; null before it is created and after shutdown.
    virtual IEngine* GetEngineController() = 0;
};
} // namespace td
