// Loads the built VST3 library the way a host does (module entry, factory,
// module exit) and checks what its factory describes.

#include "Support/RunTool.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <cstring>
#include <dlfcn.h>
#include <set>
#include <string>
#include <vector>

namespace
{
using ModuleEntryFn = bool (*)(void*);
using ModuleExitFn = bool (*)();
using GetFactoryFn = Steinberg::IPluginFactory* (*)();

// Owns one dlopen handle and closes it when the test scope ends, so the library stays loaded for
// as long as any pointer taken from it is used.
class LoadedModule
{
public:
    // RTLD_NOW resolves every symbol at load, so an unresolved reference fails here rather than
    // later; RTLD_LOCAL keeps the library's symbols from resolving other libraries loaded
    // afterwards.
    explicit LoadedModule(const char* path) : m_handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedModule()
    {
        // A failed dlopen leaves a null handle, which must not reach dlclose.
        if (m_handle != nullptr)
            ::dlclose(m_handle);
    }
    // Copying is deleted so that the handle is closed exactly once.
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    void* Get() const { return m_handle; }
    template <typename Fn>
    Fn Symbol(const char* name) const
    {
        // dlsym yields null for a missing symbol, which the test asserts against.
        return reinterpret_cast<Fn>(::dlsym(m_handle, name));
    }

private:
    void* m_handle;
};

TEST(PluginBundle, TheVst3LibraryLoadsAndDescribesTheEffect)
{
    LoadedModule module(TD_VST3_LIBRARY);
    ASSERT_NE(module.Get(), nullptr) << ::dlerror();

    const auto entry = module.Symbol<ModuleEntryFn>("ModuleEntry");
    const auto exit = module.Symbol<ModuleExitFn>("ModuleExit");
    const auto getFactory = module.Symbol<GetFactoryFn>("GetPluginFactory");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(exit, nullptr);
    ASSERT_NE(getFactory, nullptr);

    // The host order: ModuleEntry gets the library handle first, the factory is used only after it
    // succeeds, and ModuleExit runs last.
    ASSERT_TRUE(entry(module.Get()));
    {
        Steinberg::IPluginFactory* factory = getFactory();
        ASSERT_NE(factory, nullptr);

        Steinberg::PFactoryInfo info {};
        EXPECT_EQ(factory->getFactoryInfo(&info), Steinberg::kResultOk);
        EXPECT_STREQ(info.vendor, "Tidemark");

        const auto classes = factory->countClasses();
        ASSERT_GE(classes, 1);
        bool foundEffect = false;
        for (Steinberg::int32 i = 0; i < classes; ++i)
        {
            Steinberg::PClassInfo classInfo {};
            ASSERT_EQ(factory->getClassInfo(i, &classInfo), Steinberg::kResultOk);
            // Only audio effect classes have their name checked; other classes the factory lists
            // are skipped.
            if (std::strcmp(classInfo.category, kVstAudioEffectClass) == 0)
            {
                foundEffect = true;
                EXPECT_STREQ(classInfo.name, "TidemarkPlugin");
            }
        }
        EXPECT_TRUE(foundEffect);
        // Gives back the reference GetPluginFactory handed out, before ModuleExit runs.
        factory->release();
    }
    EXPECT_TRUE(exit());
}
// The dynamic symbols a library defines, as `nm -D` lists them.
std::set<std::string> DefinedDynamicSymbols(const juce::File& library)
{
    std::set<std::string> names;
    // With --defined-only the imports are dropped, and the posix format puts the symbol name first
    // on each line, up to a space.
    const auto nm = td::test::RunTool("nm", {"-D", "--defined-only", "--format=posix",
                                            library.getFullPathName().toStdString()});
    EXPECT_EQ(nm.exitStatus, 0) << nm.out << nm.err;
    juce::StringArray lines;
    lines.addLines(juce::String(nm.out));
    for (const auto& line : lines)
        if (line.isNotEmpty())
            names.insert(line.upToFirstOccurrenceOf(" ", false, false).toStdString());
    return names;
}

// A plug-in library shows the host its entry points and nothing else, so
// that two of them in one process (the VST3 and the LV2 build) share no
// singleton, static or copy of JUCE.
TEST(PluginBundle, EachLibraryExportsOnlyItsEntryPoints)
{
    const std::set<std::string> vst3 {"GetPluginFactory", "ModuleEntry", "ModuleExit"};
    const std::set<std::string> lv2 {"lv2_descriptor", "lv2ui_descriptor"};
    struct Case
    {
        juce::File library;
        // Refers to the sets above, which outlive the cases.
        const std::set<std::string>& entryPoints;
    };
    // The built VST3 is always checked; the release libraries only when the release build is
    // configured.
    std::vector<Case> cases {{juce::File(TD_VST3_LIBRARY), vst3}};
#ifdef TD_RELEASE_PLUGIN_ARTEFACTS
    const juce::File release(TD_RELEASE_PLUGIN_ARTEFACTS);
    cases.push_back({release.getChildFile("VST3/TidemarkPlugin.vst3/Contents/x86_64-linux/TidemarkPlugin.so"), vst3});
    cases.push_back({release.getChildFile("LV2/TidemarkPlugin.lv2/libTidemarkPlugin.so"), lv2});
#endif
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.library.getFullPathName().toStdString());
        ASSERT_TRUE(c.library.existsAsFile());
        // Set equality fails on a missing entry point as well as on any extra export.
        EXPECT_EQ(DefinedDynamicSymbols(c.library), c.entryPoints);
    }
}
} // namespace
