/*
 * Binds GET "/paises" to the shared list handler that ListRoute builds for TServicePais.
 */
#include "api/controllers/Controllers.Pais.h"

#include "api/controllers/lookup_routes.h"
#include "api/services/Services.Pais.h"

namespace qxb::controllers::pais {

void Registry(web::App& app) { app.Get("/paises", ListRoute<TServicePais>()); }

}  // namespace qxb::controllers::pais
