/*
 * Binds the higher-education path with its ":id" segment to the RecordRoute handler of
 * TServiceFormacaEnsinoSuperior.
 */
#include "api/controllers/Controllers.Formacao.Ensino.Superior.h"

#include "api/controllers/lookup_routes.h"
#include "api/services/Services.Formacao.Ensino.Superior.h"

namespace qxb::controllers::formacao_ensino_superior {

void Registry(web::App& app) {
  app.Get("/formacoes/ensinos/superiores/:id", RecordRoute<TServiceFormacaEnsinoSuperior>());
}

}  // namespace qxb::controllers::formacao_ensino_superior
