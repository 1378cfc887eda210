// The states of a job's row: processing, finished or failed, stored as their ordinals.
#ifndef QXB_FRAMEWORK_AUDIT_TYPES_STATUSPROCESSO_H
#define QXB_FRAMEWORK_AUDIT_TYPES_STATUSPROCESSO_H

namespace qxb {

enum class TStatusProcesso { Processando, Finalizado, Erro };

// The value stored in the job's row (0 for Processando).
constexpr int Ordinal(TStatusProcesso AValue) { return static_cast<int>(AValue); }

}  // namespace qxb

#endif
