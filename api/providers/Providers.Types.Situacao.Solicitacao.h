// The status of a stored request and of each verdict on it, stored as its ordinal.
#ifndef QXB_API_PROVIDERS_PROVIDERS_TYPES_SITUACAO_SOLICITACAO_H
#define QXB_API_PROVIDERS_PROVIDERS_TYPES_SITUACAO_SOLICITACAO_H

namespace qxb {

// This module writes only Pendente (every new request); the approval pages, another application,
// write the later states. The duplicate rules read 1 as approved.
enum class TSituacaoSolicitacao : int {
  Pendente = 0,
  Aprovada = 1,
};

constexpr int Ord(TSituacaoSolicitacao AValue) { return static_cast<int>(AValue); }

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_PROVIDERS_TYPES_SITUACAO_SOLICITACAO_H
