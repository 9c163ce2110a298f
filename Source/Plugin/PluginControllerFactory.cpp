#include "PluginController.h"

namespace td
{
PluginControllerFactory GetDefaultPluginControllerFactory()
{
    // The controller joins the plug-in here; until then the processor leaves
    // the host's audio as it came.
    return {};
}
} // namespace td
