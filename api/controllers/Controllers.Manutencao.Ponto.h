// The routes of the daily time sheet and of the open reference of a date.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_MANUTENCAO_PONTO_H
#define QXB_API_CONTROLLERS_CONTROLLERS_MANUTENCAO_PONTO_H

#include "platform/web/app.h"

namespace qxb::controllers::manutencao_ponto {

// Registers the routes on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::manutencao_ponto

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_MANUTENCAO_PONTO_H
