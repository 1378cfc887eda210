// TServiceManutencaoPonto: a worker's daily time sheet with its requested adjustments and its
// occurrences, and the open payroll reference whose attendance window holds a date.
#ifndef QXB_API_SERVICES_SERVICES_MANUTENCAO_PONTO_H
#define QXB_API_SERVICES_SERVICES_MANUTENCAO_PONTO_H

#include "framework/data/services/Services.Base.h"
#include "platform/web/http.h"

namespace qxb {

// Query keys are read by exact name: a missing required one raises "Item not found", a date
// that is not "dd/mm/yyyy" or "dd.mm.yyyy" raises "'<value>' is not a valid date". Database
// errors raise. One request thread, like every service.
class TServiceManutencaoPonto : public TServiceBase {
 public:
  TServiceManutencaoPonto();

  // The days of "empresa" and "registro", oldest first, within "data_inicial" to "data_final"
  // (both inclusive, used only together) and of the day "data" when given; each day nests its
  // "alteracoes" and "ocorrencias" when it has any. An occurrence assigned to a day replaces a
  // launched one of the same type: it answers status "A" with null dates and remark.
  web::Json GetPontos(TQueryParams& AParams);
  // The reference in situation 0 of "empresa" whose attendance window holds "data" (the
  // latest-starting one when several do): {mes, ano, primeiro_dia_freq, ultimo_dia_freq}, or {}.
  web::Json GetReferencia(TQueryParams& AParams);

 protected:
  db::Query& qryManutencaoPonto;
  db::Query& qryAlteracoes;
  db::Query& qryOcorrencias;
  db::Query& qryReferencia;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_MANUTENCAO_PONTO_H
