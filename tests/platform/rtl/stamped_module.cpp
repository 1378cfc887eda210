#include "platform/rtl/version_stamp.h"

QXB_VERSION_STAMP(1, 2, 3, 4);
