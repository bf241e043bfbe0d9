#pragma once
// The products' versions and the project file format, raised by hand before a release. The two
// product versions have at most four numeric parts: they become Windows file versions and the
// installer's AppVersion.

namespace velquor {

inline constexpr const char* DEVTOOL_VERSION = "1.20.517";
inline constexpr const char* RUNTIME_VERSION = "1.11.244";
inline constexpr int PROJECT_FORMAT_VERSION = 3;

}  // namespace velquor
