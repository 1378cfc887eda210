// The change-of-personal-data routes: list, menus, fields of a form, items of a request, the
// POST of a request, and the document and photo uploads.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_ALTERACAO_CADASTRAL_H
#define QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_ALTERACAO_CADASTRAL_H

#include "platform/web/app.h"

namespace qxb::controllers::solicitacao_alteracao_cadastral {

// Registers the routes on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::solicitacao_alteracao_cadastral

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_ALTERACAO_CADASTRAL_H
