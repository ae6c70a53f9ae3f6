// Whitelist record lists: building them at the head and releasing them.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exectl_wlist_types.h"
#include "wlist_records_internal.h"

namespace {

// A zeroed node, so that a half-filled node can always be released as a whole.
exectl_list_entry *new_entry()
{
    return static_cast<exectl_list_entry *>(std::calloc(1, sizeof(exectl_list_entry)));
}

void release_entry(exectl_list_entry *entry)
{
    std::free(entry->fpath);
    std::free(entry->hash);
    std::free(entry);
}

}  // namespace

// Every check comes before the allocation, so a refused or failed push leaves the list as it was;
// errno is set here only for EINVAL, and an allocation failure leaves what calloc or strdup set.
int exectl_list_entry_push(exectl_obj_list *records, const exectl_obj *record, entry_digest digest) noexcept
{
    // With entry_digest::omitted, hash stays NULL and ftype 0 from the zeroed node.
    const bool with_digest = digest == entry_digest::copied;
    if (records == nullptr || record == nullptr || record->fpath == nullptr ||
        (with_digest && record->hash == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    exectl_list_entry *entry = new_entry();
    if (entry == nullptr)
        return -1;
    entry->fpath = strdup(record->fpath);
    if (with_digest)
        entry->hash = strdup(record->hash);
    // One check covers both copies: release_entry frees whichever succeeded, and free of NULL does
    // nothing.
    if (entry->fpath == nullptr || (with_digest && entry->hash == nullptr)) {
        release_entry(entry);
        return -1;
    }
    if (with_digest)
        entry->ftype = record->ftype;
    entry->dtype = record->dtype;
    entry->status = record->status;
    // Insertion at the head reverses push order: pushing A then B leaves B first.
    entry->next = records->head;
    records->head = entry;
    return 0;
}

int exectl_list_entry_create(exectl_obj_list *records, const exectl_obj *record) noexcept
{
    return exectl_list_entry_push(records, record, entry_digest::copied);
}

void exectl_objs_free(exectl_obj_list *records) noexcept
{
    if (records == nullptr)
        return;
    exectl_list_entry *entry = records->head;
    while (entry != nullptr) {
        exectl_list_entry *next = entry->next;
        release_entry(entry);
        entry = next;
    }
    // The emptied list can be pushed to or freed again.
    records->head = nullptr;
}

void exectl_obj_free(exectl_obj *record) noexcept
{
    // Frees the strings only, not the record; nulling them makes a second call harmless.
    if (record == nullptr)
        return;
    std::free(record->fpath);
    std::free(record->hash);
    record->fpath = nullptr;
    record->hash = nullptr;
}
