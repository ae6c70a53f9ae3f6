/* Restoring the security.exectl labels of the whole whitelist from the database, for a
 * system whose labels were lost or went stale (a restored image, a copied tree). */
#ifndef EXECTL_RESTORE_H
#define EXECTL_RESTORE_H

#include "exectl_export.h"

/* Walks every whitelist row oldest first, drawing a progress line on standard output,
 * and labels each file whose label is not current but whose SM3 digest still equals
 * the stored one (on its real upper and lower copies when an overlay layout covers
 * it). Files that changed are left unlabelled. Always 0. */
EXECTL_EXPORT int exectl_xattr_set_by_database(void) EXECTL_NOEXCEPT;

#endif
