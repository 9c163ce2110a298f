/*
 * Keeps a process-wide map from block type to creator function, filled once from
 * kBuiltInBlockTypes on first use and changeable later through Register. Create, IsKnownType and
 * Register all reach the map through GetRegistry and take its mutex, so registering and creating
 * may happen on different threads.
 */
#include "DSP/DSPBlockFactory.h"

#include "DSP/DSPBlock.h"
#include "DSP/DSPChain.h"
#include "DSP/FbxDist.h"
#include "DSP/FbxReverb.h"
#include "DSP/ParamEQ.h"
#include "DSP/Sustainer.h"

#include <map>
#include <mutex>

namespace td
{
namespace
{
// The block types made by the factory. Effect blocks add their line here.
const DSPBlockFactory::Entry kBuiltInBlockTypes[] = {
    {ParamSource::Chain, &DSPBlockFactory::Make<DSPChain>},
    {ParamSource::Reverb, &DSPBlockFactory::Make<FbxReverb>},
    {ParamSource::Distortion, &DSPBlockFactory::Make<FbxDist>},
    {ParamSource::Compressor, [] { return DSPBlockFactory::Pointer(new Sustainer(ParamSource::Compressor)); }},
    {ParamSource::EQ, &DSPBlockFactory::Make<ParamEQ>},
    {ParamSource::Limiter, [] { return DSPBlockFactory::Pointer(new Sustainer(ParamSource::Limiter)); }},
};

// Keyed by the type's integer value, so a cast of any stored integer can be looked up, whether or
// not it names a listed type.
struct Registry
{
    std::mutex mutex;
    std::map<std::int32_t, DSPBlockFactory::Creator> creators;

    Registry()
    {
        for (const auto& entry : kBuiltInBlockTypes)
            creators[static_cast<std::int32_t>(entry.type)] = entry.create;
    }
};

Registry& GetRegistry()
{
    // A function-local static is built on the first call, which is thread-safe, so the table is
    // copied into the map before any lookup sees it.
    static Registry registry;
    return registry;
}

DSPBlockFactory::Creator FindCreator(ParamSource type)
{
    auto& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.creators.find(static_cast<std::int32_t>(type));
    // The creator is copied out and the lock released on return, so Create calls it unlocked and a
    // creator that itself uses the factory does not deadlock.
    return it == registry.creators.end() ? nullptr : it->second;
}
} // namespace

DSPBlockFactory::Pointer DSPBlockFactory::Create(ParamSource type)
{
    // The placeholder type is never made by type: it stands for "unknown".
    if (type == ParamSource::Unknown)
        return nullptr;
    const Creator create = FindCreator(type);
    return create != nullptr ? create() : nullptr;
}

bool DSPBlockFactory::IsKnownType(ParamSource type)
{
    return type != ParamSource::Unknown && FindCreator(type) != nullptr;
}

DSPBlockFactory::Creator DSPBlockFactory::Register(ParamSource type, Creator create)
{
    auto& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto key = static_cast<std::int32_t>(type);
    Creator previous = nullptr;
    const auto it = registry.creators.find(key);
    if (it != registry.creators.end())
    {
        previous = it->second;
        registry.creators.erase(it);
    }
    // A null creator leaves the entry erased, which is how Register removes a type.
    if (create != nullptr)
        registry.creators[key] = create;
    return previous;
}

DSPBlockFactory::Pointer DSPBlockFactory::CreatePlaceholder()
{
    return std::make_unique<DSPBlock>(ParamSource::Unknown);
}
} // namespace td
