// Loads the built VST3 library the way a host does (module entry, factory,
// module exit) and checks what its factory describes.

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

namespace
{
using ModuleEntryFn = bool (*)(void*);
using ModuleExitFn = bool (*)();
using GetFactoryFn = Steinberg::IPluginFactory* (*)();

class LoadedModule
{
public:
    explicit LoadedModule(const char* path) : m_handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedModule()
    {
        if (m_handle != nullptr)
            ::dlclose(m_handle);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    void* Get() const { return m_handle; }
    template <typename Fn>
    Fn Symbol(const char* name) const
    {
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
            if (std::strcmp(classInfo.category, kVstAudioEffectClass) == 0)
            {
                foundEffect = true;
                EXPECT_STREQ(classInfo.name, "TidemarkPlugin");
            }
        }
        EXPECT_TRUE(foundEffect);
        factory->release();
    }
    EXPECT_TRUE(exit());
}
} // namespace
