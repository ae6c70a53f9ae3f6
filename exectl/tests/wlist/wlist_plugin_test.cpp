// The whitelist and label plug-in functions driven with real GVariant requests against a
// real database and real files; responses compared by their printed form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "exectl_wlist_plugin.h"
#include "restore_test_util.h"

namespace {

using namespace restore_test;
using plugin_function = GVariant *(*)(GVariant *);

// The message expected with code -3 where a function cannot get what it needs: an empty path list,
// a param2 that is absent or not an int32, and load_by_path on a missing file. Other -3 responses
// below carry an empty message, so the two are checked apart.
const std::string bad_result = "获取接口返回值错误";

// Takes the response over as a host would, after checking what a host relies on.
std::string take_response(GVariant *response) {
    // A null response fails here and yields "(null)", so the caller's comparison fails with a
    // readable value instead of crashing in g_variant_print.
    EXPECT_NE(response, nullptr);
    if (response == nullptr)
        return "(null)";
    // A host sinks the response itself, so it must come back floating. After the sink this code
    // holds the only reference, which is released once it has been printed.
    EXPECT_TRUE(g_variant_is_floating(response));
    g_variant_ref_sink(response);
    // Each response is an a{sv} holding exactly code, message and data, including the refusals and
    // the loads.
    EXPECT_TRUE(g_variant_is_of_type(response, G_VARIANT_TYPE_VARDICT));
    EXPECT_EQ(g_variant_n_children(response), 3u);
    // With type annotations off, GLib still writes one where a value's type would be ambiguous.
    // That is why empty containers print as "@aa{sv} []" and "@a{sv} {}".
    gchar *printed = g_variant_print(response, FALSE);
    std::string text = printed;
    g_free(printed);
    g_variant_unref(response);
    return text;
}

// Calls with a floating request, which must still be floating (and so the host's)
// afterwards; the test then releases it.
std::string call(plugin_function function, GVariant *request) {
    // The plug-in may only read the request. If it had sunk or unreffed it, the floating check
    // would fail or the unref below would drop a reference the host no longer owns.
    GVariant *response = function(request);
    // A null request is a refusal case with nothing to release.
    if (request != nullptr) {
        EXPECT_TRUE(g_variant_is_floating(request));
        g_variant_unref(request);
    }
    return take_response(response);
}

GVariant *parsed(const std::string &text) {
    // Parses the GVariant text format into a floating value; an unannotated integer such as 3
    // parses as int32.
    return g_variant_new_parsed(text.c_str());
}

GVariant *path_request(const std::string &path) {
    // The %s form boxes the path as an 's' inside a variant, so /tmp/x gives {'param1':
    // <'/tmp/x'>}. No quoting is done by hand, so paths with quotes are still safe.
    return g_variant_new_parsed("{'param1': <%s>}", path.c_str());
}

GVariant *paths_request(const std::vector<std::string> &paths) {
    // Built with a builder rather than parsed so that an empty vector still yields a typed 'as';
    // the text "[]" alone has no type.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string &path : paths)
        g_variant_builder_add(&builder, "s", path.c_str());
    GVariantBuilder request;
    g_variant_builder_init(&request, G_VARIANT_TYPE_VARDICT);
    // Adding with "{sv}" consumes the floating array, so the returned request is the only thing
    // the caller must release.
    g_variant_builder_add(&request, "{sv}", "param1", g_variant_builder_end(&builder));
    return g_variant_builder_end(&request);
}

std::string response(int code, const std::string &message, const std::string &data) {
    // Only the message is quoted here; data is inserted as it prints. For example, response(0, "",
    // "''") gives "{'code': <0>, 'message': <''>, 'data': <''>}".
    return "{'code': <" + std::to_string(code) + ">, 'message': <'" + message + "'>, 'data': <" + data + ">}";
}

std::string entry(const std::string &fpath, const std::string &hash, int ftype, int dtype, int status) {
    // Keys appear in the order the loads print them. For example, entry("/a", "h", 1, 1, 0) gives
    // "{'fpath': <'/a'>, 'hash': <'h'>, 'ftype': <1>, 'dtype': <1>, 'status': <0>}".
    return "{'fpath': <'" + fpath + "'>, 'hash': <'" + hash + "'>, 'ftype': <" + std::to_string(ftype) +
           ">, 'dtype': <" + std::to_string(dtype) + ">, 'status': <" + std::to_string(status) + ">}";
}

// The printed forms of an empty list of entries and of an empty entry, the data the loads send
// when there is nothing to return.
const std::string no_entries = "@aa{sv} []";
const std::string no_entry = "@a{sv} {}";

// Each test starts from an emptied directory and a freshly created database, so rows, files and
// labels never carry over between tests.
class WlistPluginTest : public testing::Test {
protected:
    void SetUp() override {
        // Removing the whole tree also drops any label left on the previous run's files.
        fs::remove_all(dir);
        fs::create_directories(dir);
        database::create(RESTORE_SCHEMA);
        // A copy of a real executable gives the whitelist something it accepts. The text file is
        // what the add refuses.
        fs::copy_file("/usr/bin/true", program);
        set_mtime(program, 1700000000, 5);
        write_file(text_file, "just text\n");
    }

    std::string label_state(const std::string &path) {
        // The state comes back in the code and the data: 8 with 'verified', 7 with 'unknown', or
        // -1 for a path that does not exist.
        return call(tarvo_scene_plugin_exectl_xattr_get, path_request(path));
    }

    const fs::path dir = "/tmp/wlist-plugin";
    const std::string program = (dir / "prog").string();
    const std::string text_file = (dir / "notes.txt").string();
};

// --- the common refusals, for every function that reads a request -----------------

struct refusal_case {
    const char *name;
    // A function under test, called through the same pointer type that the host uses.
    plugin_function function;
    // True when param1 must be a list of paths. It chooses the wrong shape sent in the last
    // refusal.
    bool takes_list;
    // The printed data each refusal of this function carries, which differs only for the two
    // loads.
    const char *default_data;
};

// Makes gtest show a failing case by its name rather than as raw bytes.
void PrintTo(const refusal_case &c, std::ostream *out) { *out << c.name; }

// Combines the fresh directory and database with one refusal_case per instantiation.
class WlistPluginRefusalTest : public WlistPluginTest, public testing::WithParamInterface<refusal_case> {};

TEST_P(WlistPluginRefusalTest, RefusesBadRequestsWithItsDefaultData) {
    const refusal_case &c = GetParam();
    const std::string invalid = response(-1, "Invalid parameter type", c.default_data);
    const std::string missing = response(-2, "Failed to get parameters", c.default_data);
    // A null request, a non-dictionary and an a{ss} are all refused as the wrong type with -1.
    EXPECT_EQ(call(c.function, nullptr), invalid);
    EXPECT_EQ(call(c.function, parsed("['not', 'a', 'dictionary']")), invalid);
    EXPECT_EQ(call(c.function, parsed("{'param1': '/tmp/wlist-plugin/none'}")), invalid) << "a{ss} is not a{sv}";
    // A dictionary without param1 is refused with -2.
    EXPECT_EQ(call(c.function, parsed("@a{sv} {}")), missing);
    EXPECT_EQ(call(c.function, parsed("{'param2': <3>}")), missing);
    // A param1 of the other shape (a single path where a list is wanted, or the reverse) also
    // counts as missing, with -2 rather than -1.
    EXPECT_EQ(call(c.function, c.takes_list ? path_request(program) : paths_request({program})), missing);
    // No refusal may write a row.
    EXPECT_EQ(database().rows(), std::vector<row>{});
}

// The name generator yields test names such as
// AllFunctions/WlistPluginRefusalTest.RefusesBadRequestsWithItsDefaultData/wlist_add. load_all is
// absent from the list because it ignores its request.
INSTANTIATE_TEST_SUITE_P(
    AllFunctions, WlistPluginRefusalTest,
    testing::Values(refusal_case{"wlist_add", tarvo_scene_plugin_exectl_wlist_add, false, "''"},
                    refusal_case{"wlist_multi_add", tarvo_scene_plugin_exectl_wlist_multi_add, true, "''"},
                    refusal_case{"wlist_add_by_dir", tarvo_scene_plugin_exectl_wlist_add_by_dir, false, "''"},
                    refusal_case{"wlist_update", tarvo_scene_plugin_exectl_wlist_update, false, "''"},
                    refusal_case{"wlist_multi_update", tarvo_scene_plugin_exectl_wlist_multi_update, true, "''"},
                    refusal_case{"wlist_update_by_dir", tarvo_scene_plugin_exectl_wlist_update_by_dir, false, "''"},
                    refusal_case{"wlist_delete", tarvo_scene_plugin_exectl_wlist_delete, false, "''"},
                    refusal_case{"wlist_multi_delete", tarvo_scene_plugin_exectl_wlist_multi_delete, true, "''"},
                    refusal_case{"wlist_delete_by_dir", tarvo_scene_plugin_exectl_wlist_delete_by_dir, false, "''"},
                    refusal_case{"wlist_change_status", tarvo_scene_plugin_exectl_wlist_change_status, false, "''"},
                    refusal_case{"wlist_multi_change_status", tarvo_scene_plugin_exectl_wlist_multi_change_status,
                                 true, "''"},
                    refusal_case{"wlist_load", tarvo_scene_plugin_exectl_wlist_load, false, "@aa{sv} []"},
                    refusal_case{"wlist_load_by_path", tarvo_scene_plugin_exectl_wlist_load_by_path, false,
                                 "@a{sv} {}"},
                    refusal_case{"wlist_get_hash_by_path", tarvo_scene_plugin_exectl_wlist_get_hash_by_path, false,
                                 "''"},
                    refusal_case{"xattr_get", tarvo_scene_plugin_exectl_xattr_get, false, "''"},
                    refusal_case{"xattr_set", tarvo_scene_plugin_exectl_xattr_set, false, "''"},
                    refusal_case{"xattr_multi_set", tarvo_scene_plugin_exectl_xattr_multi_set, true, "''"},
                    refusal_case{"xattr_set_for_dir", tarvo_scene_plugin_exectl_xattr_set_for_dir, false, "''"},
                    refusal_case{"xattr_clear", tarvo_scene_plugin_exectl_xattr_clear, false, "''"},
                    refusal_case{"xattr_multi_clear", tarvo_scene_plugin_exectl_xattr_multi_clear, true, "''"},
                    refusal_case{"xattr_clear_for_dir", tarvo_scene_plugin_exectl_xattr_clear_for_dir, false, "''"}),
    [](const testing::TestParamInfo<refusal_case> &info) { return std::string(info.param.name); });

// --- lists and status ------------------------------------------------------------

TEST_F(WlistPluginTest, EmptyListsAreRefusedBeforeTheOperation) {
    // For each of these five list functions, an empty list is refused with -3 before anything is
    // written.
    for (plugin_function function : {tarvo_scene_plugin_exectl_wlist_multi_add, tarvo_scene_plugin_exectl_wlist_multi_update,
                                      tarvo_scene_plugin_exectl_wlist_multi_delete, tarvo_scene_plugin_exectl_xattr_multi_set,
                                      tarvo_scene_plugin_exectl_xattr_multi_clear})
        EXPECT_EQ(call(function, paths_request({})), response(-3, bad_result, "''"));
    // The status change passes the empty list on, and the operation refuses it.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_multi_change_status, parsed("{'param1': <@as []>, 'param2': <1>}")),
              response(-1, "", "''"));
}

TEST_F(WlistPluginTest, StatusChangesNeedAnIntegerParam2) {
    // Without param2, with a string '3', or with an int64 (@x 3), the change is refused with -3.
    // Only the plain int32 that an unannotated 3 parses to is accepted.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_change_status, path_request(program)),
              response(-3, bad_result, "''"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_change_status,
                   g_variant_new_parsed("{'param1': <%s>, 'param2': <'3'>}", program.c_str())),
              response(-3, bad_result, "''"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_multi_change_status,
                   g_variant_new_parsed("{'param1': <[%s]>, 'param2': <@x 3>}", program.c_str())),
              response(-3, bad_result, "''"));
}

TEST_F(WlistPluginTest, AddChangeStatusAndDeleteGoThroughToRowsAndLabels) {
    // A successful add answers 0, writes one row, and labels the file as verified.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_add, path_request(program)), response(0, "", "''"));
    // The hash that get_hash_by_path must return later is the SM3 of the file's bytes.
    const std::string hash = sm3_of(read_file(program));
    ASSERT_EQ(database().rows().size(), 1u);
    EXPECT_EQ(label_state(program), response(8, "", "'verified'"));

    // Status 3 is stored, while 4 comes back as the operation's -1.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_change_status,
                   g_variant_new_parsed("{'param1': <%s>, 'param2': <3>}", program.c_str())),
              response(0, "", "''"));
    EXPECT_EQ(database().rows().at(0).status, 3);
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_change_status,
                   g_variant_new_parsed("{'param1': <%s>, 'param2': <4>}", program.c_str())),
              response(-1, "", "''"));
    // The list form sets the status of each listed path to the same value.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_multi_change_status,
                   g_variant_new_parsed("{'param1': <[%s]>, 'param2': <1>}", program.c_str())),
              response(0, "", "''"));
    EXPECT_EQ(database().rows().at(0).status, 1);

    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_get_hash_by_path, path_request(program)),
              response(0, "", "'" + hash + "'"));
    // A delete removes both the row and the label.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_delete, path_request(program)), response(0, "", "''"));
    EXPECT_EQ(database().rows(), std::vector<row>{});
    EXPECT_EQ(label_state(program), response(7, "", "'unknown'"));
    // Once the row is gone, the hash lookup answers -3 with an empty message rather than
    // bad_result.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_get_hash_by_path, path_request(program)), response(-3, "", "''"));
    // A text file may not be whitelisted: the operation's -1 comes through.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_add, path_request(text_file)), response(-1, "", "''"));
}

TEST_F(WlistPluginTest, ManyPathAndDirectoryFormsAnswerTheirCounts) {
    // The list and directory forms answer with the number of paths that succeeded. Of the program
    // and a missing path, only the program counts, so the code is 1.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_multi_add, paths_request({program, (dir / "missing").string()})),
              response(1, "", "''"));
    EXPECT_EQ(database().rows().size(), 1u);
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_multi_update, paths_request({program})), response(1, "", "''"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_multi_delete, paths_request({program})), response(1, "", "''"));
    EXPECT_EQ(database().rows(), std::vector<row>{});

    // The text file is removed first, which leaves only the program in the directory for the
    // by-dir forms to count.
    fs::remove(text_file);
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_add_by_dir, path_request(dir.string())), response(1, "", "''"));
    EXPECT_EQ(database().rows().size(), 1u);
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_update_by_dir, path_request(dir.string())), response(1, "", "''"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_delete_by_dir, path_request(dir.string())), response(1, "", "''"));
    EXPECT_EQ(database().rows(), std::vector<row>{});
    // A file given where a directory is expected yields -1.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_add_by_dir, path_request(program)), response(-1, "", "''"));
}

// --- loads ------------------------------------------------------------------------

TEST_F(WlistPluginTest, LoadAllOfAnEmptyWhitelist) {
    // The request is ignored, so both a null request and a list succeed with code 0 and an empty
    // list.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_load_all, nullptr), response(0, "Successfully retrieved", no_entries));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_load_all, parsed("['ignored']")),
              response(0, "Successfully retrieved", no_entries));
}

TEST_F(WlistPluginTest, LoadsListEntriesOldestFirst) {
    // The upper-case hash checks that stored hashes come back unchanged.
    const std::string a(64, 'a'), b(64, 'B'), c(64, 'c');
    insert_rows({{"/usr/bin/zeta", a}, {"/usr/lib/alpha.so", b}, {"/opt/bin/mid", c}});
    // Entries come back in insertion order, not path order, and the code is the number of entries.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_load_all, nullptr),
              response(3, "Successfully retrieved",
                       "[" + entry("/usr/bin/zeta", a, 1, 1, 0) + ", " + entry("/usr/lib/alpha.so", b, 1, 1, 0) +
                           ", " + entry("/opt/bin/mid", c, 1, 1, 0) + "]"));
    // The "bin" filter matches the two paths that contain it and leaves out alpha.so.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_load, path_request("bin")),
              response(2, "Successfully retrieved",
                       "[" + entry("/usr/bin/zeta", a, 1, 1, 0) + ", " + entry("/opt/bin/mid", c, 1, 1, 0) + "]"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_load, path_request("nothing")),
              response(0, "Successfully retrieved", no_entries));
}

// With the database file removed, load_all answers -1 with "Invalid parameter type" and an empty
// list. The filtered load still answers 0 with no entries.
TEST_F(WlistPluginTest, LoadsWithoutADatabase) {
    fs::remove(db_path);
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_load_all, nullptr), response(-1, "Invalid parameter type", no_entries));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_load, path_request("bin")),
              response(0, "Successfully retrieved", no_entries));
}

TEST_F(WlistPluginTest, LoadByPathWithAndWithoutARow) {
    // An existing file that has no row gives code 0 and an entry of empty strings and zeros.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_load_by_path, path_request(program)),
              response(0, "", entry("", "", 0, 0, 0)));
    insert_rows({{program, std::string(64, 'd')}});
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_load_by_path, path_request(program)),
              response(0, "", entry(program, std::string(64, 'd'), 1, 1, 0)));
    // A missing file gives -3 with bad_result and an empty dictionary.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_load_by_path, path_request(dir / "missing")),
              response(-3, bad_result, no_entry));
}

// Paths are bytes; a stored one that is not UTF-8 still yields a complete response.
TEST_F(WlistPluginTest, NonUtf8PathsAreSentAsValidText) {
    // The lone byte \xe9 is not valid UTF-8. The response must carry it as the replacement
    // character (\xef\xbf\xbd), because a GVariant string must be valid UTF-8.
    insert_rows({{"/opt/caf\xe9", std::string(64, 'e')}});
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_wlist_load_all, nullptr),
              response(1, "Successfully retrieved", "[" + entry("/opt/caf\xef\xbf\xbd", std::string(64, 'e'), 1, 1, 0) + "]"));
}

// --- labels -----------------------------------------------------------------------

TEST_F(WlistPluginTest, LabelQueries) {
    // A copied program starts out unlabeled.
    EXPECT_EQ(label_state(program), response(7, "", "'unknown'"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_xattr_set, path_request(program)), response(0, "", "''"));
    EXPECT_EQ(label_state(program), response(8, "", "'verified'"));
    EXPECT_EQ(label_state((dir / "missing").string()), response(-1, "", "''"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_xattr_clear, path_request(program)), response(0, "", "''"));
    EXPECT_EQ(label_state(program), response(7, "", "'unknown'"));
}

TEST_F(WlistPluginTest, LabelWritesPassTheirResultsThrough) {
    const std::string missing = (dir / "missing").string();
    // Of the three paths, only the missing one fails, so the code is 2. Unlike the whitelist add,
    // labeling accepts a text file.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_xattr_multi_set, paths_request({program, missing, text_file})),
              response(2, "", "''"));
    EXPECT_EQ(label_state(text_file), response(8, "", "'verified'"));
    // Clearing counts the same way: the missing path fails and the text file is cleared, so the
    // code is 1.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_xattr_multi_clear, paths_request({missing, text_file})),
              response(1, "", "''"));
    EXPECT_EQ(label_state(text_file), response(7, "", "'unknown'"));
    // The directory forms answer 0 on success rather than a count.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_xattr_set_for_dir, path_request(dir.string())), response(0, "", "''"));
    EXPECT_EQ(label_state(program), response(8, "", "'verified'"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_xattr_clear_for_dir, path_request(dir.string())), response(0, "", "''"));
    EXPECT_EQ(label_state(program), response(7, "", "'unknown'"));
    // A missing directory: the set reads -3, the clear passes its -1 through.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_xattr_set_for_dir, path_request(missing)), response(-3, "", "''"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_xattr_clear_for_dir, path_request(missing)), response(-1, "", "''"));
}

// --- the response encoder and ownership --------------------------------------------

TEST(WlistPluginOwnershipTest, EncoderTakesFloatingDataAndReferencesHeldData) {
    // Floating data is taken over by the response. A null message prints as an empty string, and
    // the code is passed through unchanged.
    EXPECT_EQ(take_response(encode_plugin_response_for_code(-7, nullptr, g_variant_new_int32(5))),
              response(-7, "", "5"));
    // Data the caller holds a reference to is only referenced. After the response is freed it is
    // still valid and not floating, and the caller releases it.
    GVariant *held = g_variant_ref_sink(g_variant_new_string("kept"));
    EXPECT_EQ(take_response(encode_plugin_response_for_code(1, "m", held)), response(1, "m", "'kept'"));
    EXPECT_FALSE(g_variant_is_floating(held));
    EXPECT_STREQ(g_variant_get_string(held, nullptr), "kept");
    g_variant_unref(held);
    // Null data is sent as an empty string.
    EXPECT_EQ(take_response(encode_plugin_response_for_code(0, "", nullptr)), response(0, "", "''"));
}

// Every function with a floating and with a referenced request: the request is
// neither sunk nor released (run under valgrind too, which sees any extra reference
// or release).
TEST(WlistPluginOwnershipTest, RequestsStayTheHosts) {
    // This suite has no fixture, so it makes its own directory and file for the requests to name.
    fs::create_directories("/tmp/wlist-plugin-own");
    write_file("/tmp/wlist-plugin-own/f", "x");
    const plugin_function functions[] = {
        tarvo_scene_plugin_exectl_wlist_add, tarvo_scene_plugin_exectl_wlist_multi_add,
        tarvo_scene_plugin_exectl_wlist_add_by_dir, tarvo_scene_plugin_exectl_wlist_update,
        tarvo_scene_plugin_exectl_wlist_multi_update, tarvo_scene_plugin_exectl_wlist_update_by_dir,
        tarvo_scene_plugin_exectl_wlist_delete, tarvo_scene_plugin_exectl_wlist_multi_delete,
        tarvo_scene_plugin_exectl_wlist_delete_by_dir, tarvo_scene_plugin_exectl_wlist_change_status,
        tarvo_scene_plugin_exectl_wlist_multi_change_status, tarvo_scene_plugin_exectl_wlist_load_all,
        tarvo_scene_plugin_exectl_wlist_load, tarvo_scene_plugin_exectl_wlist_load_by_path,
        tarvo_scene_plugin_exectl_wlist_get_hash_by_path, tarvo_scene_plugin_exectl_xattr_get,
        tarvo_scene_plugin_exectl_xattr_set, tarvo_scene_plugin_exectl_xattr_multi_set,
        tarvo_scene_plugin_exectl_xattr_set_for_dir, tarvo_scene_plugin_exectl_xattr_clear,
        tarvo_scene_plugin_exectl_xattr_multi_clear, tarvo_scene_plugin_exectl_xattr_clear_for_dir};
    // Each shape is valid for some functions and refused by the others, so both the working and
    // the refusing paths are run.
    const char *requests[] = {"{'param1': <'/tmp/wlist-plugin-own/f'>, 'param2': <1>}",
                              "{'param1': <['/tmp/wlist-plugin-own/f']>, 'param2': <1>}"};
    for (plugin_function function : functions) {
        for (const char *text : requests) {
            GVariant *floating = g_variant_new_parsed(text);
            // The response is still checked for shape; only the request's ownership matters here.
            take_response(function(floating));
            EXPECT_TRUE(g_variant_is_floating(floating));
            g_variant_unref(floating);

            // A request the host holds by reference must keep its single reference and both of its
            // entries.
            GVariant *held = g_variant_ref_sink(g_variant_new_parsed(text));
            take_response(function(held));
            EXPECT_FALSE(g_variant_is_floating(held));
            EXPECT_EQ(g_variant_n_children(held), 2u);
            g_variant_unref(held);
        }
    }
}

}  // namespace
