#pragma once

namespace quillow {

// Set by the build (app/build_info.cpp.in).
extern const char* const kVersion;
// The source tree this binary was built from: a binary run from its build folder finds its files there.
extern const char* const kBuildTreeAssets;
extern const char* const kBuildTreeConfig;
// tools/assets/manifest.txt: every file the game ships, one line each (path, then sizes).
extern const char* const kAssetManifest;

}  // namespace quillow
