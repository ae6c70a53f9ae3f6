// Record lists: head insertion, refusal of incomplete records, release and re-use.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exectl_wlist_types.h"
#include "wlist_records_internal.h"
#include "wlist_data_test_util.h"

using wlist_test::record_list;
using wlist_test::row;

// Three records pushed one after another must come back newest first, each with all five fields as
// given.
TEST(WlistRecords, PushesAtTheHeadAndCopiesEveryField)
{
    record_list records;
    std::string path = "/usr/bin/a";
    std::string hash = wlist_test::hex_hash('a');
    // The aggregate order is path, hash, ftype, dtype, status, so this row is an executable from
    // the whitelist with normal status.
    exectl_obj a{path.data(), hash.data(), EXECTL_FTYPE_EXEC, EXECTL_DTYPE_WLIST, EXECTL_STATUS_NORMAL};
    // exectl_list_entry_create copies both strings into the new head node, which the edits below
    // go on to check.
    ASSERT_EQ(exectl_list_entry_create(&records.list, &a), 0);
    // The node holds copies: changing the caller's strings afterwards changes nothing.
    path[1] = 'X';
    hash[0] = 'f';
    records.push({"/usr/bin/b", wlist_test::hex_hash('b'), EXECTL_FTYPE_SO, EXECTL_DTYPE_SCAN, 1});
    records.push({"/usr/bin/c", wlist_test::hex_hash('c'), EXECTL_FTYPE_KO, EXECTL_DTYPE_WLIST, 3});

    // Rows are listed from the head, so the reverse of the push order is expected: c, then b, then
    // a.
    std::vector<row> expected = {
        {"/usr/bin/c", wlist_test::hex_hash('c'), EXECTL_FTYPE_KO, EXECTL_DTYPE_WLIST, 3},
        {"/usr/bin/b", wlist_test::hex_hash('b'), EXECTL_FTYPE_SO, EXECTL_DTYPE_SCAN, 1},
        {"/usr/bin/a", wlist_test::hex_hash('a'), EXECTL_FTYPE_EXEC, EXECTL_DTYPE_WLIST, EXECTL_STATUS_NORMAL},
    };
    EXPECT_EQ(records.rows(), expected);
}

// Each argument that is null on its own must be refused with -1 and EINVAL, and the one row
// already in the list must stay untouched.
TEST(WlistRecords, RefusesIncompleteArgumentsWithEinvalAndLeavesTheList)
{
    record_list records;
    records.push({"/bin/kept", wlist_test::hex_hash('1'), 1, 1, 0});
    char path[] = "/bin/x";
    char hash[] = "00";
    struct Case {
        const char *name;
        exectl_obj_list *list;
        exectl_obj record;
        bool null_record;
    };
    // Each case lacks exactly one thing (hash, path, record or list), so every refusal comes from
    // its own check.
    const Case cases[] = {
        {"null hash", &records.list, {path, nullptr, 1, 1, 0}, false},
        {"null path", &records.list, {nullptr, hash, 1, 1, 0}, false},
        {"null record", &records.list, {}, true},
        {"null list", nullptr, {path, hash, 1, 1, 0}, false},
    };
    for (const Case &c : cases) {
        // errno is cleared before each call, so an EINVAL seen afterwards must come from that
        // call.
        errno = 0;
        // null_record stands in for a null pointer, since the record field itself can never be
        // null.
        EXPECT_EQ(exectl_list_entry_create(c.list, c.null_record ? nullptr : &c.record), -1) << c.name;
        EXPECT_EQ(errno, EINVAL) << c.name;
    }
    // Had any refused call still inserted or unlinked a node, the size or the surviving path would
    // differ.
    ASSERT_EQ(records.rows().size(), 1u);
    EXPECT_EQ(records.rows()[0].fpath, "/bin/kept");
}

// With entry_digest::omitted the node keeps only path, dtype and status; the hash stays null and
// ftype becomes 0 even though the record says SO.
TEST(WlistRecords, NoHashNodeKeepsPathDtypeAndStatusOnly)
{
    record_list records;
    char path[] = "/bin/status-only";
    char hash[] = "ignored";
    exectl_obj record{path, hash, EXECTL_FTYPE_SO, EXECTL_DTYPE_WLIST, EXECTL_STATUS_FTYPE_CHANGED};
    ASSERT_EQ(exectl_list_entry_push(&records.list, &record, entry_digest::omitted), 0);
    ASSERT_NE(records.list.head, nullptr);
    EXPECT_STREQ(records.list.head->fpath, "/bin/status-only");
    EXPECT_EQ(records.list.head->hash, nullptr);
    EXPECT_EQ(records.list.head->ftype, 0);
    EXPECT_EQ(records.list.head->dtype, EXECTL_DTYPE_WLIST);
    EXPECT_EQ(records.list.head->status, EXECTL_STATUS_FTYPE_CHANGED);

    // Leaving out the digest does not relax the path rule: a record without a path is still
    // refused with EINVAL.
    exectl_obj without_path{nullptr, nullptr, 0, 0, 0};
    errno = 0;
    EXPECT_EQ(exectl_list_entry_push(&records.list, &without_path, entry_digest::omitted), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Freeing an empty list or a null list pointer does nothing, and freeing a full list sets head
// back to null, so the same list object can be filled again.
TEST(WlistRecords, FreeEmptiesTheListWhichCanBeFilledAgain)
{
    exectl_obj_list list{nullptr};
    exectl_objs_free(&list);  // an empty list
    exectl_objs_free(nullptr);
    EXPECT_EQ(list.head, nullptr);

    char path[] = "/bin/a";
    char hash[] = "ab";
    exectl_obj record{path, hash, 1, 1, 0};
    // The same record pushed three times gives three nodes; duplicates are not merged.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(exectl_list_entry_create(&list, &record), 0);
    exectl_objs_free(&list);
    EXPECT_EQ(list.head, nullptr);
    ASSERT_EQ(exectl_list_entry_create(&list, &record), 0);
    EXPECT_STREQ(list.head->fpath, "/bin/a");
    // After the free and one fresh push, the head has no successor, so no node from before the
    // free survives.
    EXPECT_EQ(list.head->next, nullptr);
    exectl_objs_free(&list);
}

// exectl_obj_free frees both strings and nulls the pointers, so a second call and a call on null
// both have nothing to free.
TEST(WlistRecords, ObjFreeTwiceIsHarmless)
{
    exectl_obj record{strdup("/bin/a"), strdup("ab"), 1, 1, 0};
    exectl_obj_free(&record);
    EXPECT_EQ(record.fpath, nullptr);
    EXPECT_EQ(record.hash, nullptr);
    exectl_obj_free(&record);
    exectl_obj_free(nullptr);
}
