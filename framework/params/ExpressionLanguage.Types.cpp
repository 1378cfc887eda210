/*
 * Maps each filter operator to one row of a constant table, found by the operator's ordinal, so
 * the enum order and the row order must agree. Every helper reads a field of that row, and
 * FromString searches the texts in table order.
 */
#include "framework/params/ExpressionLanguage.Types.h"

#include <array>

namespace qxb {

namespace {

struct OperatorInfo {
  const char* text;
  const char* caption;
  bool negated;
};

// Indexed by the ordinal of TCondicaoFiltro.
constexpr std::array<OperatorInfo, 20> kOperators{{
    {"eq", "Igual", false},
    {"gt", "Maior", false},
    {"ge", "Maior ou igual", false},
    {"lt", "Menor", false},
    {"le", "Menor ou igual", false},
    {"ne", "Diferente", false},
    {"gap", "Intervalo", false},
    {"begin", "Que comece", false},
    {"c", "Que contenha", false},
    {"eeq", "Que termine", false},
    {"nnull", "Que não seja nulo", true},
    {"null", "Nulo", false},
    {"seq", "Conjunto", false},
    {"ngap", "Fora do Intervalo", true},
    {"nbegin", "Que não comece", true},
    {"nc", "Que não contenha", true},
    {"neeq", "Que não termine", true},
    {"nseq", "Fora do Conjunto", true},
    {"meq", "Mês igual", false},
    {"yeq", "Ano igual", false},
}};

// Expects one of the twenty declared values, whose ordinal is the row index: CONTENHA, ordinal 8,
// reads {"c", "Que contenha", false}.
const OperatorInfo& info(TCondicaoFiltro value) { return kOperators[static_cast<size_t>(value)]; }

}  // namespace

// The first row whose text matches gives its index as the operator: "nc" is found at index 15 and
// gives CONTENHA_NAO.
TCondicaoFiltro TCondicaoFiltroHelper::FromString(const std::string& value) {
  for (size_t i = 0; i < kOperators.size(); ++i)
    if (value == kOperators[i].text) return static_cast<TCondicaoFiltro>(i);
  return TCondicaoFiltro::ANO_IGUAL;
}

std::string TCondicaoFiltroHelper::ToString(TCondicaoFiltro value) { return info(value).text; }

std::string TCondicaoFiltroHelper::Description(TCondicaoFiltro value) {
  return info(value).caption;
}

bool TCondicaoFiltroHelper::IsNegated(TCondicaoFiltro value) { return info(value).negated; }

}  // namespace qxb
