// A library built as the plug-in libraries are (the core library linked in,
// nothing but its entry point exported) that saves a pair of files the way
// an idea is saved: the first file's sync starts early on the helper thread,
// then both are committed together. The unload tests load it, save through
// it and unload it again and again.

#include "Core/FileHelpers.h"

#include <atomic>

namespace
{
std::atomic<void (*)()> g_beforeUnmap{nullptr};

// Made when the library is loaded, so destroyed after everything the saves
// made (the side thread's owner among them): the last of the library's
// static destruction before it is unmapped.
struct BeforeUnmap
{
    ~BeforeUnmap()
    {
        if (const auto call = g_beforeUnmap.load())
            call();
    }
} g_beforeUnmapCall;
} // namespace

// The side thread's test hooks of this library's own core code, and a call
// made at the end of its static destruction.
extern "C" __attribute__((visibility("default"))) void td_test_set_hooks(void (*handingOver)(), void (*endWaits)(),
                                                                         void (*beforeUnmap)())
{
    td::SetSideThreadHooksForTests(handingOver, endWaits);
    g_beforeUnmap.store(beforeUnmap);
}

extern "C" __attribute__((visibility("default"))) int td_test_save_pair(const char* folderPath)
{
    const juce::File folder(juce::String::fromUTF8(folderPath));
    td::AtomicFileReplacement document(folder.getChildFile("idea.td"));
    if (document.WriteContent("document", 8) != td::Ok)
        return 1;
    document.StartSync();
    td::AtomicFileReplacement summary(folder.getChildFile("idea.json"));
    if (summary.WriteContent("{}", 2) != td::Ok)
        return 1;
    return td::CommitAtomicFileReplacements({&summary, &document}) == td::Ok ? 0 : 1;
}
