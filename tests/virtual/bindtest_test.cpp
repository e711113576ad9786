// Each binding-test copy of the virtual module lacks exactly the entry points
// its folder names ('+' joins several); the full module hides its internals.
#include "module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sstream>

namespace {

// Checks the module copies built for binding tests against the name lists in module.h. Variants
// yields one copy per required entry point, in a folder of that name and lacking it, plus one
// folder that lacks two names at once. Each copy is opened with dlopen, and a required name must
// fail to resolve exactly when the variant lists it, while the optional names and VD_Reset must
// resolve in every copy. The no-identity copy lacks only the optional names but keeps
// VD_SetIdentity. The full module must export every required and optional name but not two
// internal C++ functions, looked up by their mangled names. Variant::folder points into the static
// vector that EntryPointNames returns, so it stays valid.
struct Variant {
    const char *folder;
    std::vector<std::string> missing;
};

std::vector<Variant> Variants()
{
    std::vector<Variant> variants;
    for (const std::string &name : EntryPointNames())
        variants.push_back({name.c_str(), {name}});
    variants.push_back({"WDU_Uninit+OsEventCreate", {"WDU_Uninit", "OsEventCreate"}});
    return variants;
}

void *Open(const std::string &path)
{
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    return lib;
}

TEST(BindTest, EachVariantLacksExactlyItsNames)
{
    for (const Variant &v : Variants()) {
        void *lib = Open(std::string(VK_BINDTEST_DIR) + "/" + v.folder + "/wdapi1010.dll");
        if (!lib)
            continue;
        for (const std::string &name : EntryPointNames()) {
            const bool missing = std::find(v.missing.begin(), v.missing.end(), name) != v.missing.end();
            EXPECT_EQ(dlsym(lib, name.c_str()) == nullptr, missing) << v.folder << ": " << name;
        }
        for (const std::string &name : OptionalEntryPointNames())
            EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << v.folder << ": " << name;
        EXPECT_NE(dlsym(lib, "VD_Reset"), nullptr) << v.folder;
    }
}

TEST(BindTest, NoIdentityVariantLacksOnlyTheOptionalEntryPoints)
{
    void *lib = Open(std::string(VK_BINDTEST_DIR) + "/no-identity/wdapi1010.dll");
    ASSERT_NE(lib, nullptr);
    for (const std::string &name : EntryPointNames())
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    for (const std::string &name : OptionalEntryPointNames())
        EXPECT_EQ(dlsym(lib, name.c_str()), nullptr) << name;
    EXPECT_NE(dlsym(lib, "VD_SetIdentity"), nullptr);
}

TEST(BindTest, FullModuleExportsOnlyTheInterface)
{
    void *lib = Open(VK_VIRTUAL_MODULE);
    ASSERT_NE(lib, nullptr);
    for (const std::string &name : EntryPointNames())
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    for (const std::string &name : OptionalEntryPointNames())
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    const char *internal[] = {
        "_ZN6wdcore18SetCreateFaultHookEPFjNS_10CreateKindEE",
        "_ZN6wdcore10Dispatcher4PostESt8functionIFvvEE",
    };
    for (const char *name : internal)
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
}

} // namespace
