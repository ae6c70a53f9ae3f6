/* Thin layer over SQLite for the whitelist database: busy/locked retries for whole SQL
 * texts, preparation and table reads; single calls for statements. Results are SQLite
 * result codes unless told otherwise. */
#ifndef EXECTL_SQLITE_H
#define EXECTL_SQLITE_H

#include <sqlite3.h>
#include <time.h>

#include "exectl_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pause between two attempts of a busy or locked operation; zero unless a caller sets
 * it (before any database call: it is a plain global). */
__attribute__((visibility("default"))) extern struct timespec ts;

/* Called once per row of a table read: (context, row count, column count, this row's
 * values, row number from 1, the whole result table). */
typedef void (*sqlite_row_callback)(void *context, int row_count, int column_count,
                                    char **row_values, int row_number, char **table);

EXECTL_EXPORT int get_last_err_code(sqlite3 *handle) EXECTL_NOEXCEPT;
EXECTL_EXPORT const char *get_last_err_msg(sqlite3 *handle) EXECTL_NOEXCEPT;
EXECTL_EXPORT const char *get_sqlite_err_msg(int result_code) EXECTL_NOEXCEPT;

/* Opens an existing database read-write (never creates it). 0, or -1 with *handle NULL. */
EXECTL_EXPORT int connect_sqlite(const char *file_path, sqlite3 **handle) EXECTL_NOEXCEPT;
/* The same, read-write when `writable` is non-zero, else read-only. */
EXECTL_EXPORT int connect_sqlite_with_perm(const char *file_path, sqlite3 **handle, int writable) EXECTL_NOEXCEPT;
EXECTL_EXPORT int disconnect_sqlite(sqlite3 *handle) EXECTL_NOEXCEPT;

EXECTL_EXPORT int sqlite_begin(sqlite3 *handle) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_begin_immediate(sqlite3 *handle) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_begin_exclusive(sqlite3 *handle) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_commit(sqlite3 *handle) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_rollback(sqlite3 *handle) EXECTL_NOEXCEPT;

/* Reads `sql_text` inside an immediate transaction, calling `callback` per row; the
 * result is that of the commit (or of the rollback when the read failed). */
EXECTL_EXPORT int sqlite_retrieve(sqlite3 *handle, const char *sql_text,
                                  sqlite_row_callback callback, void *context) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_retrieve_whitout_transaction(sqlite3 *handle, const char *sql_text,
                                                      sqlite_row_callback callback, void *context) EXECTL_NOEXCEPT;

/* Run a whole SQL text with the retry rule. Never put outside values into `sql_text`:
 * use a prepared statement with bound values for those. */
EXECTL_EXPORT int sqlite_update(sqlite3 *handle, const char *sql_text) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_insert(sqlite3 *handle, const char *sql_text) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_delete(sqlite3 *handle, const char *sql_text) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_exec_sql(sqlite3 *handle, const char *sql_text) EXECTL_NOEXCEPT;

EXECTL_EXPORT sqlite3_int64 sqlite_get_auto_increment_ID(sqlite3 *handle) EXECTL_NOEXCEPT;

/* sqlite3_prepare_v2 with the retry rule. */
EXECTL_EXPORT int sqlite_prepare_stmt(sqlite3 *handle, const char *sql_text, sqlite3_stmt **statement) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_bind_int_stmt(sqlite3_stmt *statement, int position, int number) EXECTL_NOEXCEPT;
/* Bound without a copy (SQLITE_STATIC): `bound_text` must outlive the next step or reset. */
EXECTL_EXPORT int sqlite_bind_text_stmt(sqlite3_stmt *statement, int position, const char *bound_text) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_column_int_stmt(sqlite3_stmt *statement, int column) EXECTL_NOEXCEPT;
EXECTL_EXPORT const unsigned char *sqlite_column_text_stmt(sqlite3_stmt *statement, int column) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_reset_stmt(sqlite3_stmt *statement) EXECTL_NOEXCEPT;
/* Never repeated: a step that meets a lock fails at once. */
EXECTL_EXPORT int sqlite_step_stmt(sqlite3_stmt *statement) EXECTL_NOEXCEPT;
EXECTL_EXPORT int sqlite_finalize_stmt(sqlite3_stmt *statement) EXECTL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
