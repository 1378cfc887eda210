// The kinds of condition ("flag") that limit a required-column rule to some rows.
#ifndef QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_TYPES_H
#define QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_TYPES_H

#include <string>

namespace qxb {

// The rule applies to a row only when the tested column of that row...
enum class TTipoFlag {
  FlagIgual = 0,             // as text equals the flag's value exactly
  FlagDiferente = 1,         // as text differs from it
  FlagNulo = 2,              // is null
  FlagNaoNulo = 3,           // is not null
  FlagTamanhoIgual = 4,      // trimmed, has exactly that many characters
  FlagTamanhoDiferente = 5,  // trimmed, has another length
};

// "0" to "4" give those kinds; "5" and any other text give FlagTamanhoDiferente. Pure.
inline TTipoFlag StrToTipoFlag(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '4') {
    return static_cast<TTipoFlag>(text[0] - '0');
  }
  return TTipoFlag::FlagTamanhoDiferente;
}

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_TYPES_H
