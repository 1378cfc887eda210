// The kinds of long-running jobs a service tracks, stored as their ordinals.
#ifndef QXB_FRAMEWORK_AUDIT_TYPES_TIPOPROCESSOSERVIDOR_H
#define QXB_FRAMEWORK_AUDIT_TYPES_TIPOPROCESSOSERVIDOR_H

namespace qxb {

enum class TTipoProcessoServidor { Relatorio, Calculo, Importacao, Arquivo };

// The value stored in the job's row (0 for Relatorio).
constexpr int Ordinal(TTipoProcessoServidor AValue) { return static_cast<int>(AValue); }

}  // namespace qxb

#endif
