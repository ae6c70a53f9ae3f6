/* The one export macro of the scene half: everything else stays hidden. */
#ifndef TARVO_SCENE_EXPORT_H
#define TARVO_SCENE_EXPORT_H

#ifdef __cplusplus
#define TARVO_SCENE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define TARVO_SCENE_EXPORT __attribute__((visibility("default")))
#endif

/* Every exported C function of the scene libraries is noexcept for C++ callers: no
 * exception crosses the C boundary (a failure inside becomes the function's error
 * code or NULL). */
#ifdef __cplusplus
#define TARVO_SCENE_NOEXCEPT noexcept
#else
#define TARVO_SCENE_NOEXCEPT
#endif

/* For C++ symbols that are part of an interface (the plug-in helper classes). */
#define TARVO_SCENE_CXX_EXPORT __attribute__((visibility("default")))

#endif
