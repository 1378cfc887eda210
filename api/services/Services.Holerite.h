// TServiceHolerite: the lists that lead an employee from payroll year to month, payroll type and
// payment date over the closed references released to the portal, and the payslip itself.
#ifndef QXB_API_SERVICES_SERVICES_HOLERITE_H
#define QXB_API_SERVICES_SERVICES_HOLERITE_H

#include <string>

#include "framework/data/services/Services.Base.h"
#include "platform/web/http.h"

namespace qxb {

// The lists apply only the query key "fields" of `AParams` (conditions on the aliases R, B and T;
// no paging, no sort) and answer their query, owned by the service. Query keys are looked up by
// exact name; a missing one raises "Item not found", a bad date "'<value>' is not a valid date".
// Database errors raise. One request thread, like every service.
class TServiceHolerite : public TServiceBase {
 public:
  TServiceHolerite();

  db::Query& GetAnosCalculados(TQueryParams& AParams);
  db::Query& GetMesesCalculados(TQueryParams& AParams);
  db::Query& GetTipoFolha(TQueryParams& AParams);
  db::Query& GetDataPagamento(TQueryParams& AParams);
  // {"empresa", "trabalhador", "eventos", "mensagens", "baseSalarios", "ausencias"} for the keys
  // "empresa", "registro", "ano", "mes", "tipo_folha" and "data_pagamento" ("yyyy-mm-dd"). The
  // sections are built in that order; the first failure ends the call.
  web::Json GetHolerite(TQueryParams& AParams);

 protected:
  db::Query& qryAnos;
  db::Query& qryMeses;
  db::Query& qryTipoFolha;
  db::Query& qryDataPagamento;
  db::Query& qryAusencias;

 private:
  db::Query& OpenList(db::Query& AQuery, TQueryParams& AParams);
  web::Json GerarEmpresa(TQueryParams& AParams);
  web::Json GerarTrabalhador(TQueryParams& AParams);
  web::Json GerarEventos(TQueryParams& AParams);
  web::Json GerarMensagens(TQueryParams& AParams);
  web::Json GerarBaseSalarios(TQueryParams& AParams);
  web::Json GerarAusencias(TQueryParams& AParams);
  // The rows of `sql` with the six reference parameters set from `AParams`.
  web::Json ReferenceRows(const std::string& sql, TQueryParams& AParams);
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_HOLERITE_H
