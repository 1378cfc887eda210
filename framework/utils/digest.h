// Message digests of byte strings, through OpenSSL's EVP interface. Pure; thread-safe.
#ifndef QXB_FRAMEWORK_UTILS_DIGEST_H
#define QXB_FRAMEWORK_UTILS_DIGEST_H

#include <string>
#include <string_view>

namespace qxb {

// The MD5 digest (RFC 1321) of `data` as 32 upper-case hexadecimal digits. Throws
// std::runtime_error when the library cannot compute it.
std::string md5_hex(std::string_view data);

}  // namespace qxb

#endif  // QXB_FRAMEWORK_UTILS_DIGEST_H
