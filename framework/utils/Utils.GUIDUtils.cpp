/*
 * Builds random identifiers from 16 cryptographic bytes, and builds authenticity codes from half
 * the digits of one new identifier.
 */
#include "framework/utils/Utils.GUIDUtils.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "framework/utils/text_utils.h"

namespace qxb {

std::string TGUIDUtils::GetNewGUID() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("The random generator could not make a GUID");
  // The top four bits of byte 6 become 0100 and the top two bits of byte 8 become 10, which mark
  // the random version and the variant.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return text::hex_upper(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string TGUIDUtils::GetAuthenticityCode() {
  const std::string guid = GetNewGUID();
  std::string code;
  for (size_t i = 1; i < guid.size(); i += 2) code += guid[i];
  return code;
}

}  // namespace qxb
