/*
 * Answers the release and commit macros of build_commit.inc as static strings.
 */
#include "platform/rtl/build_info.h"

#include "build_commit.inc"

namespace qxb::rtl {

const char* BuildRelease() { return QXB_BUILD_RELEASE; }
const char* BuildCommit() { return QXB_BUILD_COMMIT; }

}  // namespace qxb::rtl
