// The type of an absence justification, stored as its ordinal.
#ifndef QXB_API_PROVIDERS_PROVIDERS_TYPES_JUSTIFICATIVA_AUSENCIA_H
#define QXB_API_PROVIDERS_PROVIDERS_TYPES_JUSTIFICATIVA_AUSENCIA_H

namespace qxb {

// The portal files every justification as a plain absence; the payroll system knows further
// types, which this module never writes.
enum class TTipoAusencia : int {
  Ausencia = 0,
};

constexpr int Ord(TTipoAusencia AValue) { return static_cast<int>(AValue); }

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_PROVIDERS_TYPES_JUSTIFICATIVA_AUSENCIA_H
