/*
 * Maps each month value to its Portuguese display name through a fixed table.
 */
#include "api/providers/Providers.Types.Meses.h"

#include <array>

namespace qxb {

std::string TMesesHelper::ToString(TMeses AValue) {
  static const std::array<const char*, 12> kNames = {
      "Janeiro", "Fevereiro", "Março",    "Abril",   "Maio",     "Junho",
      "Julho",   "Agosto",    "Setembro", "Outubro", "Novembro", "Dezembro"};
  const int index = static_cast<int>(AValue);
  // The bounds check covers values cast from out-of-range numbers; for example, TMeses(12) gives
  // "".
  return index >= 0 && index < 12 ? kNames[index] : "";
}

}  // namespace qxb
