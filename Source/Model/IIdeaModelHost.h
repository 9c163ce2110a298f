#pragma once

// What the idea model needs of the controller that holds it. The
// controller's full interface (td::ITDController) extends this one; tests
// give the model a small stand-in.

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace td
{
class IEngine;
class IDatabaseController;
class ICloudSyncController;

class IIdeaModelHost
{
public:
    virtual ~IIdeaModelHost() = default;

    // The engine the open idea's graph is bound to; null when there is none.
    virtual IEngine* GetEngineController() = 0;
    // The process-wide idea library (asked whether a new name is unique);
    // may be null.
    virtual IDatabaseController* GetDatabaseController() = 0;
    // The cloud client (stamps the revision of a saved summary); null for a
    // controller made without cloud.
    virtual ICloudSyncController* GetCloudSyncController() = 0;
    // Marks the open idea changed or unchanged.
    virtual void ModelChanged(bool changed) = 0;
    // The file names of the built-in idea icons.
    virtual std::vector<std::string> GetIdeaIconNames() = 0;
    // The idea colours the views offer; empty without a view.
    virtual std::vector<juce::Colour> GetIconColors() = 0;
};
} // namespace td
