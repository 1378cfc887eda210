// The twenty filter operators of the query keys, with their short texts (as written in the
// "fields" and "commands" keys) and their Portuguese captions.
//
// Pure functions over constant tables; thread-safe.
#ifndef QXB_FRAMEWORK_PARAMS_EXPRESSIONLANGUAGE_TYPES_H
#define QXB_FRAMEWORK_PARAMS_EXPRESSIONLANGUAGE_TYPES_H

#include <string>

namespace qxb {

// The ordinal is the stored value: the order must never change.
enum class TCondicaoFiltro {
  IGUAL,
  MAIOR,
  MAIOR_IGUAL,
  MENOR,
  MENOR_IGUAL,
  DIFERENTE,
  INTERVALO,
  COMECE,
  CONTENHA,
  TERMINE,
  NAO_NULO,
  NULO,
  SEQUENCIA,
  INTERVALO_NAO,
  COMECE_NAO,
  CONTENHA_NAO,
  TERMINE_NAO,
  SEQUENCIA_NAO,
  MES_IGUAL,
  ANO_IGUAL,
};

struct TCondicaoFiltroHelper {
  // The operator whose text equals `value` exactly (letter case counts, no trimming); any other
  // text, the empty one included, gives ANO_IGUAL.
  static TCondicaoFiltro FromString(const std::string& value);
  // The short text: "eq", "gt", ... "yeq".
  static std::string ToString(TCondicaoFiltro value);
  // The Portuguese caption: "Igual", "Maior", ... "Ano igual" (UTF-8).
  static std::string Description(TCondicaoFiltro value);
  // True for the negated operators (NAO_NULO and the five ..._NAO ones).
  static bool IsNegated(TCondicaoFiltro value);
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_PARAMS_EXPRESSIONLANGUAGE_TYPES_H
