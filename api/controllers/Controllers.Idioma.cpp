/*
 * Binds GET "/idiomas" to the shared list handler that ListRoute builds for TServiceIdioma.
 */
#include "api/controllers/Controllers.Idioma.h"

#include "api/controllers/lookup_routes.h"
#include "api/services/Services.Idioma.h"

namespace qxb::controllers::idioma {

void Registry(web::App& app) { app.Get("/idiomas", ListRoute<TServiceIdioma>()); }

}  // namespace qxb::controllers::idioma
