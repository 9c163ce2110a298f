#include "Controller/OpenIdeas.h"

namespace td
{
std::mutex& OpenIdeas::Lock()
{
    static std::mutex lock;
    return lock;
}

std::map<juce::Uuid, int>& OpenIdeas::Holds()
{
    static std::map<juce::Uuid, int> holds;
    return holds;
}

int& OpenIdeas::ControllerCount()
{
    static int count = 0;
    return count;
}

void OpenIdeas::Acquire(const juce::Uuid& uuid)
{
    if (uuid.isNull())
        return;
    std::lock_guard<std::mutex> lock(Lock());
    ++Holds()[uuid];
}

void OpenIdeas::Release(const juce::Uuid& uuid)
{
    if (uuid.isNull())
        return;
    std::lock_guard<std::mutex> lock(Lock());
    auto& holds = Holds();
    auto it = holds.find(uuid);
    if (it == holds.end())
        return;
    if (--it->second <= 0)
        holds.erase(it);
}

bool OpenIdeas::IsOpen(const juce::Uuid& uuid)
{
    std::lock_guard<std::mutex> lock(Lock());
    return Holds().count(uuid) != 0;
}

int OpenIdeas::Holders(const juce::Uuid& uuid)
{
    std::lock_guard<std::mutex> lock(Lock());
    auto it = Holds().find(uuid);
    return it == Holds().end() ? 0 : it->second;
}

int OpenIdeas::AddController()
{
    std::lock_guard<std::mutex> lock(Lock());
    return ControllerCount()++;
}

int OpenIdeas::RemoveController()
{
    std::lock_guard<std::mutex> lock(Lock());
    return --ControllerCount();
}

int OpenIdeas::GetControllerCount()
{
    std::lock_guard<std::mutex> lock(Lock());
    return ControllerCount();
}
} // namespace td
