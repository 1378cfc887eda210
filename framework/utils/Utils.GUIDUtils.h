// New identifiers for stored records and authenticity codes. Thread-safe.
#ifndef QXB_FRAMEWORK_UTILS_UTILS_GUIDUTILS_H
#define QXB_FRAMEWORK_UTILS_UTILS_GUIDUTILS_H

#include <string>

namespace qxb {

class TGUIDUtils {
 public:
  // A new random (version 4) GUID as its 32 upper-case hexadecimal digits, without braces or
  // hyphens. The bytes come from the system's cryptographic generator; throws std::runtime_error
  // when it cannot deliver them.
  static std::string GetNewGUID();

  // The 16 characters at the even positions (2, 4, ..., 32, counting from 1) of a new GUID.
  static std::string GetAuthenticityCode();
};

}  // namespace qxb

#endif
