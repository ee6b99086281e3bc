#pragma once

// Checks of the engine's own invariants (the scene composer, scopes, timers): a failed check is a
// programmer error, not bad input. On in every build but the release build. A failure goes to the
// assert handler: by default it prints the check and where it is, and aborts; tests set their own
// (it may throw) to see that a broken invariant is caught.
namespace engine {

using AssertHandler = void (*)(const char* check, const char* file, int line);
// The handler for the whole process (null restores the default); returns the one it replaces.
AssertHandler setAssertHandler(AssertHandler handler);
void assertFailed(const char* check, const char* file, int line);

}  // namespace engine

#ifdef QUILLOW_RELEASE
#define QUILLOW_ASSERT(check) static_cast<void>(sizeof(check))
#else
#define QUILLOW_ASSERT(check) ((check) ? static_cast<void>(0) : ::engine::assertFailed(#check, __FILE__, __LINE__))
#endif
