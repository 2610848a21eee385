#pragma once
// What this build is, as the About forms show it: the project's version (CMakeLists.txt), the day the
// build ran and the compiler it ran with.
namespace toolbelt {

// "1.0.0": the version of the CMake project.
const char* buildVersion();
// "2026-12-18": the day (UTC) of the build that made this library; SOURCE_DATE_EPOCH when set.
const char* buildDate();
// "GNU 12.2.0, RelWithDebInfo": the compiler and the build type.
const char* buildCompiler();

}  // namespace toolbelt
