// The release and the commit this binary was built from, for `--version`, the host's start line
// and the build's metric. The release is the project's number (CMakeLists.txt); the commit is what
// `git describe --always --dirty` said when it was built ("-dirty": the tree had changes),
// "unknown" when it was built outside a git tree. Thread-safe constants.
#ifndef QXB_PLATFORM_RTL_BUILD_INFO_H
#define QXB_PLATFORM_RTL_BUILD_INFO_H

namespace qxb::rtl {

// "1.0.0.0"
const char* BuildRelease();
// "3f2a1bc", "v1.0-4-g3f2a1bc-dirty", "unknown"
const char* BuildCommit();

}  // namespace qxb::rtl

#endif
