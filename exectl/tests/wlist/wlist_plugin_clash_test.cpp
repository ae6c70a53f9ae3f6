// A plug-in host that loads both the whitelist library and the execution-control scene
// plug-in into one global namespace, in either order: each library's response encoder
// (plain C here, overloaded C++ there) must keep serving its own library.
#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using wlist_encoder = GVariant *(*)(int, const char *, GVariant *);
using scene_encoder = GVariant *(*)(int32_t, const char *);
using wlist_function = GVariant *(*)(GVariant *);

std::string printed(GVariant *response) {
    if (response == nullptr)
        return "(null)";
    g_variant_ref_sink(response);
    gchar *text = g_variant_print(response, FALSE);
    std::string result = text;
    g_free(text);
    g_variant_unref(response);
    return result;
}

void *open_library(const char *path) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    return handle;
}

void expect_each_keeps_its_own(bool whitelist_first) {
    void *first = open_library(whitelist_first ? WLIST_LIBRARY : SCENE_PLUGIN_LIBRARY);
    void *second = open_library(whitelist_first ? SCENE_PLUGIN_LIBRARY : WLIST_LIBRARY);
    ASSERT_TRUE(first && second);
    void *wlist = whitelist_first ? first : second;
    void *scene = whitelist_first ? second : first;

    // Looked up globally, the plain name can only be ours, the mangled one only theirs.
    auto ours = reinterpret_cast<wlist_encoder>(dlsym(RTLD_DEFAULT, "encode_plugin_response_for_code"));
    auto theirs = reinterpret_cast<scene_encoder>(dlsym(RTLD_DEFAULT, "_Z31encode_plugin_response_for_codeiPKc"));
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(reinterpret_cast<void *>(ours), dlsym(wlist, "encode_plugin_response_for_code"));
    EXPECT_EQ(reinterpret_cast<void *>(theirs), dlsym(scene, "_Z31encode_plugin_response_for_codeiPKc"));

    EXPECT_EQ(printed(ours(0, nullptr, g_variant_new_string(""))),
              "{'code': <0>, 'message': <''>, 'data': <''>}");
    EXPECT_EQ(printed(theirs(0, nullptr)), "{'code': <0>, 'message': <'success'>}");

    // The encoder a plug-in function reaches from inside its library is its own.
    auto add = reinterpret_cast<wlist_function>(dlsym(wlist, "tarvo_scene_plugin_exectl_wlist_add"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(printed(add(nullptr)), "{'code': <-1>, 'message': <'Invalid parameter type'>, 'data': <''>}");
    EXPECT_EQ(dlsym(scene, "encode_plugin_response_for_code"), nullptr) << "the scene plug-in has no C encoder";
}

TEST(WlistPluginClashTest, WhitelistLibraryLoadedFirst) {
    expect_each_keeps_its_own(true);
}

TEST(WlistPluginClashTest, ScenePluginLoadedFirst) {
    expect_each_keeps_its_own(false);
}

}  // namespace
