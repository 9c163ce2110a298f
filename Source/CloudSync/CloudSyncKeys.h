#pragma once

// The keys of the summaries and listings that a sync pass reads for each of
// thousands of ideas, each named once: naming a juce::Identifier from text
// looks the text up in JUCE's shared string pool (under its lock) every
// time.

#include <juce_core/juce_core.h>

namespace td::keys
{
#define TD_SYNC_KEY(name)                                                                                              \
    inline const juce::Identifier& name()                                                                              \
    {                                                                                                                  \
        static const juce::Identifier id(#name);                                                                       \
        return id;                                                                                                     \
    }

TD_SYNC_KEY(Revision)
TD_SYNC_KEY(Name)
TD_SYNC_KEY(UUID)
TD_SYNC_KEY(Files)
TD_SYNC_KEY(Ideas)
TD_SYNC_KEY(State)
TD_SYNC_KEY(Result)
TD_SYNC_KEY(ModificationTime)
TD_SYNC_KEY(IdeaJson)
TD_SYNC_KEY(FileName)
TD_SYNC_KEY(DownloadUrl)
TD_SYNC_KEY(WebApiIdeaState)
TD_SYNC_KEY(UserName)
TD_SYNC_KEY(UserId)
TD_SYNC_KEY(Modified)
TD_SYNC_KEY(Fetching)

#undef TD_SYNC_KEY
} // namespace td::keys
