// The worker routes: by CPF the contracts, companies, validation summary, curriculum and
// previous employments; by company and registration the worker record, dependants, bank
// accounts, photo and time-clock permission; and the open acquisition periods.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_TRABALHADOR_H
#define QXB_API_CONTROLLERS_CONTROLLERS_TRABALHADOR_H

#include "platform/web/app.h"

namespace qxb::controllers::trabalhador {

// Registers the routes on `app`, the acquisition periods first, so that their literal segments
// are met before the ":cpf" and ":empresa" parameters. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::trabalhador

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_TRABALHADOR_H
