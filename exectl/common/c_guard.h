// The one guard of the whitelist half's C entry points: every exported function that
// allocates runs its body through c_guard, so no exception ever crosses the C boundary.
// An allocation failure becomes the function's C failure value with errno ENOMEM; any
// other exception (none is expected) becomes it with errno EIO.
#pragma once

#include <cerrno>
#include <new>

namespace exectl {

template <typename Body>
auto c_guard(Body body, decltype(body()) on_failure) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
    } catch (...) {
        errno = EIO;
    }
    return on_failure;
}

}  // namespace exectl
