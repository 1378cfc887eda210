// The months of the year and their display names.
#ifndef QXB_API_PROVIDERS_PROVIDERS_TYPES_MESES_H
#define QXB_API_PROVIDERS_PROVIDERS_TYPES_MESES_H

#include <string>

namespace qxb {

// Ordinals 0 to 11: January is 0, so month number m is TMeses(m - 1).
enum class TMeses : int {
  Janeiro,
  Fevereiro,
  Marco,
  Abril,
  Maio,
  Junho,
  Julho,
  Agosto,
  Setembro,
  Outubro,
  Novembro,
  Dezembro,
};

class TMesesHelper {
 public:
  TMesesHelper() = delete;
  // "Janeiro" ... "Dezembro" (UTF-8; "Março" with its cedilla); "" for a value out of range.
  static std::string ToString(TMeses AValue);
};

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_PROVIDERS_TYPES_MESES_H
