/*
 * Runs SharedLibrary against the system's math library and against a name that cannot be found,
 * checking that it loads when first needed and what error() says afterwards.
 */
#include "engine/core/shared_library.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedLibrary, BindsTheFunctionsOfALibraryOpenedOnFirstUse) {
    engine::SharedLibrary lib("libm.so.6");
    double (*cosine)(double) = nullptr;
    // No open() comes first, so this bind has to load the library itself.
    ASSERT_TRUE(lib.bind(cosine, "cos")) << lib.error();
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_TRUE(lib.error().empty());

    int (*missing)(int) = nullptr;
    EXPECT_FALSE(lib.bind(missing, "quillow_no_such_function"));
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(lib.error(), "libm.so.6 has no quillow_no_such_function");
    EXPECT_TRUE(lib.open()) << "the library itself stays usable";
}

TEST(SharedLibrary, AMissingLibraryIsNamedAndItsFailureRemembered) {
    engine::SharedLibrary lib("libquillow-not-installed.so.0");
    EXPECT_FALSE(lib.open());
    const std::string first = lib.error();
    EXPECT_EQ(first.rfind("cannot load libquillow-not-installed.so.0: ", 0), 0u) << first;
    EXPECT_NE(first.find("No such file"), std::string::npos) << first;
    void (*fn)() = nullptr;
    EXPECT_FALSE(lib.bind(fn, "anything"));
    EXPECT_FALSE(lib.open());
    // The bind() in between must not replace the loader's message with one about "anything".
    EXPECT_EQ(lib.error(), first) << "tried once; the first reason is kept";
}

}  // namespace
