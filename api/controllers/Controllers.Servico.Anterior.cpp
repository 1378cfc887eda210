/*
 * Binds the previous-employment path with its ":id" segment to the RecordRoute handler of
 * TServiceServicoAnterior.
 */
#include "api/controllers/Controllers.Servico.Anterior.h"

#include "api/controllers/lookup_routes.h"
#include "api/services/Services.Servico.Anterior.h"

namespace qxb::controllers::servico_anterior {

void Registry(web::App& app) {
  app.Get("/servicos/anteriores/:id", RecordRoute<TServiceServicoAnterior>());
}

}  // namespace qxb::controllers::servico_anterior
