// A module that exports only one of the three entry points, for the host's load checks.
#include "platform/isapi/extension.h"

extern "C" __attribute__((visibility("default"))) int GetExtensionVersion(ExtensionVersion*) {
  return 1;
}
