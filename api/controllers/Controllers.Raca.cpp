/*
 * Binds GET "/racas" to the shared list handler that ListRoute builds for TServiceRaca.
 */
#include "api/controllers/Controllers.Raca.h"

#include "api/controllers/lookup_routes.h"
#include "api/services/Services.Raca.h"

namespace qxb::controllers::raca {

void Registry(web::App& app) { app.Get("/racas", ListRoute<TServiceRaca>()); }

}  // namespace qxb::controllers::raca
