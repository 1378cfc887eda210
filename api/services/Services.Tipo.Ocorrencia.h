// TServiceTipoOcorrencia: the catalogue of occurrence types of the time clock, served by the
// generic catalogue controller.
#ifndef QXB_API_SERVICES_SERVICES_TIPO_OCORRENCIA_H
#define QXB_API_SERVICES_SERVICES_TIPO_OCORRENCIA_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Declares its queries on TIPO_OCORRENCIA and adds no behaviour to the catalogue base. One
// request thread, like every service.
class TServiceTipoOcorrencia : public TServiceBaseCadastro {
 public:
  TServiceTipoOcorrencia();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_TIPO_OCORRENCIA_H
