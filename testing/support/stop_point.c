/* A stop point preloaded into a program under test: before the n-th call of one
 * chosen function (a file-system call, the end of a directory's listing, or the start
 * of a thread) the process stops itself (SIGSTOP), so the test that started it,
 * waiting with WUNTRACED, can act at that exact point of its work (kill it there, or
 * change files and let it go on with SIGCONT), or can tell that the point was never
 * reached. No timing is involved.
 *
 *   TARVO_STOP_POINT=<function>:<n>   e.g. unlinkat:2, rename:3, renameat2:1, flock:1, closedir:2,
 *                                     pthread_create:1, usleep:1 (SQLite's pause while another
 *                                     holds the database)
 *
 * Calls are counted per process over all threads; only the n-th call stops. Without
 * the variable, or with a function not listed below, every call passes straight on.
 *
 * It also stands in for a process at its limit of threads (a pids limit):
 *
 *   TARVO_FAIL_THREADS_FROM=<n>   pthread_create fails with EAGAIN from its n-th call on */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static atomic_long calls;
static atomic_long thread_starts;

/* Stops when this is the chosen function's chosen call. */
static void stop_point(const char *function)
{
    const char *setting = getenv("TARVO_STOP_POINT");
    if (setting == NULL)
        return;
    const char *colon = strchr(setting, ':');
    if (colon == NULL || (size_t)(colon - setting) != strlen(function) ||
        strncmp(setting, function, strlen(function)) != 0)
        return;
    const long wanted = strtol(colon + 1, NULL, 10);
    if (atomic_fetch_add(&calls, 1) + 1 == wanted)
        raise(SIGSTOP);
}

#define NEXT(function, type) ((type)dlsym(RTLD_NEXT, #function))

int rename(const char *from, const char *to)
{
    stop_point("rename");
    return NEXT(rename, int (*)(const char *, const char *))(from, to);
}

int renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    stop_point("renameat");
    return NEXT(renameat, int (*)(int, const char *, int, const char *))(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags)
{
    stop_point("renameat2");
    return NEXT(renameat2, int (*)(int, const char *, int, const char *, unsigned int))(from_dir, from, to_dir, to,
                                                                                        flags);
}

int unlink(const char *path)
{
    stop_point("unlink");
    return NEXT(unlink, int (*)(const char *))(path);
}

int unlinkat(int dir, const char *path, int flags)
{
    stop_point("unlinkat");
    return NEXT(unlinkat, int (*)(int, const char *, int))(dir, path, flags);
}

int flock(int fd, int operation)
{
    stop_point("flock");
    return NEXT(flock, int (*)(int, int))(fd, operation);
}

int fsync(int fd)
{
    stop_point("fsync");
    return NEXT(fsync, int (*)(int))(fd);
}

int usleep(useconds_t microseconds)
{
    stop_point("usleep");
    return NEXT(usleep, int (*)(useconds_t))(microseconds);
}

int closedir(DIR *directory)
{
    stop_point("closedir");
    return NEXT(closedir, int (*)(DIR *))(directory);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *), void *argument)
{
    stop_point("pthread_create");
    const char *fail_from = getenv("TARVO_FAIL_THREADS_FROM");
    if (fail_from != NULL && atomic_fetch_add(&thread_starts, 1) + 1 >= strtol(fail_from, NULL, 10))
        return EAGAIN;
    return NEXT(pthread_create, int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *))(
        thread, attributes, start, argument);
}
