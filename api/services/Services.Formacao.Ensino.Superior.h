// TServiceFormacaEnsinoSuperior: one higher-education course of a worker's curriculum.
#ifndef QXB_API_SERVICES_SERVICES_FORMACAO_ENSINO_SUPERIOR_H
#define QXB_API_SERVICES_SERVICES_FORMACAO_ENSINO_SUPERIOR_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Only the record query is declared (read by GetById); the list and count queries stay empty. One
// request thread, like every service.
class TServiceFormacaEnsinoSuperior : public TServiceBaseCadastro {
 public:
  TServiceFormacaEnsinoSuperior();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_FORMACAO_ENSINO_SUPERIOR_H
