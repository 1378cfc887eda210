// TServiceDependente: one dependant of a worker's contract.
#ifndef QXB_API_SERVICES_SERVICES_DEPENDENTE_H
#define QXB_API_SERVICES_SERVICES_DEPENDENTE_H

#include <string>

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Only the record query is filled; the list and count queries stay empty. One request thread,
// like every service.
class TServiceDependente : public TServiceBaseCadastro {
 public:
  TServiceDependente();

  // qryCadastro opened on the dependant `AItem` of the contract; no current row when there is
  // none. Owned by the service; database errors raise.
  db::Query& GetDependente(const std::string& AEmpresa, const std::string& ARegistro,
                           const std::string& AItem);
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_DEPENDENTE_H
