// One extracurricular course of a curriculum. GET "/formacoes/cursos/extracurriculares/:id" answers
// the record as an object, {} when there is none.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_FORMACAO_CURSO_EXTRACURRICULAR_H
#define QXB_API_CONTROLLERS_CONTROLLERS_FORMACAO_CURSO_EXTRACURRICULAR_H

#include "platform/web/app.h"

namespace qxb::controllers::formacao_curso_extracurricular {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::formacao_curso_extracurricular

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_FORMACAO_CURSO_EXTRACURRICULAR_H
