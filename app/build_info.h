#pragma once

namespace quillow {

// Set by the build (app/build_info.cpp.in).
extern const char* const kVersion;
// The source tree's asset folder, where a binary run from its build folder finds its files (empty
// in a package build).
extern const char* const kBuildTreeAssets;
// tools/assets/manifest.txt: every file the game ships, one line each (path, then sizes).
extern const char* const kAssetManifest;

}  // namespace quillow
