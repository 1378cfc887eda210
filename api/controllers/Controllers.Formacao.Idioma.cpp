/*
 * Binds the language-skill path with its ":id" segment to the RecordRoute handler.
 */
#include "api/controllers/Controllers.Formacao.Idioma.h"

#include "api/controllers/lookup_routes.h"
#include "api/services/Services.Formacao.Idioma.h"

namespace qxb::controllers::formacao_idioma {

void Registry(web::App& app) {
  app.Get("/formacoes/idiomas/:id", RecordRoute<TServiceFormacaoIdioma>());
}

}  // namespace qxb::controllers::formacao_idioma
