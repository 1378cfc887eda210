/*
 * Computes an MD5 digest through an EVP context and renders its bytes with text::hex_upper.
 */
#include "framework/utils/digest.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "framework/utils/text_utils.h"

namespace qxb {

std::string md5_hex(std::string_view data) {
  // The unique_ptr frees the context on every return, the throw included.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Each step is checked, and the first failure, a null context included, ends the chain and
  // throws.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  return text::hex_upper(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace qxb
