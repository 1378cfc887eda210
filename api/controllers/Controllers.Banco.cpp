/*
 * Binds GET "/bancos" to the shared list handler that ListRoute builds for TServiceBanco.
 */
#include "api/controllers/Controllers.Banco.h"

#include "api/controllers/lookup_routes.h"
#include "api/services/Services.Banco.h"

namespace qxb::controllers::banco {

void Registry(web::App& app) { app.Get("/bancos", ListRoute<TServiceBanco>()); }

}  // namespace qxb::controllers::banco
