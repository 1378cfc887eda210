// The actions of the product log QXBLOG, stored as their ordinal in ACTIONID.
#ifndef QXB_API_PROVIDERS_PROVIDERS_TYPES_LOG_ACTION_H
#define QXB_API_PROVIDERS_PROVIDERS_TYPES_LOG_ACTION_H

namespace qxb {

// The payroll product shares the table and its numbering; this module writes only Erro.
enum class TLogAction : int {
  Inclusao = 0,
  Alteracao = 1,
  Exclusao = 2,
  Entrou = 3,
  Saiu = 4,
  SQL = 5,
  Erro = 6,
  Mensagem = 7,
};

constexpr int Ord(TLogAction AValue) { return static_cast<int>(AValue); }

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_PROVIDERS_TYPES_LOG_ACTION_H
