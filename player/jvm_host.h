#pragma once

#include <filesystem>

namespace merolin::player {

// Runs the Android layer on the desktop: starts a Java VM in this process,
// from the JDK's libjvm loaded only now (the player links no Java), with the
// shell's own Java classes and those of `classPath` (the app's classes or
// their stand-ins), and hands it to the JNI layer. The VM lives as long as
// the process. Throws std::runtime_error naming what was missing.
void StartJvm(const std::filesystem::path& classPath);

}  // namespace merolin::player
