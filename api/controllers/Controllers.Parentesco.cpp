/*
 * Binds GET "/parentescos" to the shared list handler that ListRoute builds for
 * TServiceParentesco.
 */
#include "api/controllers/Controllers.Parentesco.h"

#include "api/controllers/lookup_routes.h"
#include "api/services/Services.Parentesco.h"

namespace qxb::controllers::parentesco {

void Registry(web::App& app) { app.Get("/parentescos", ListRoute<TServiceParentesco>()); }

}  // namespace qxb::controllers::parentesco
