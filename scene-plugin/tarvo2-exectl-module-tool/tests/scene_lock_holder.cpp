// Test helper: holds the scene libraries' per-scene lock of one scene file until
// its standard input closes, so a test can show that the tool waits for it.
// Usage: scene_lock_holder SCENE_JSON_PATH  (prints "locked" once it holds the lock)
#include "scene_lock.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SCENE_JSON_PATH\n", argv[0]);
        return 2;
    }
    auto lock = scene::SceneLock::acquire(argv[1]);
    if (!lock) {
        std::fprintf(stderr, "lock failed: %s\n", lock.error().message().c_str());
        return 1;
    }
    std::puts("locked");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
