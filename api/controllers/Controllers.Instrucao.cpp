/*
 * Binds GET "/instrucoes" to the shared list handler that ListRoute builds for TServiceInstrucao.
 */
#include "api/controllers/Controllers.Instrucao.h"

#include "api/controllers/lookup_routes.h"
#include "api/services/Services.Instrucao.h"

namespace qxb::controllers::instrucao {

void Registry(web::App& app) { app.Get("/instrucoes", ListRoute<TServiceInstrucao>()); }

}  // namespace qxb::controllers::instrucao
