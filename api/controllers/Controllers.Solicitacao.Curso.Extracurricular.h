// GET and POST "/solicitacoes/cursos/extracurriculares": the stored extracurricular-course
// requests (by the query keys), and a new one (201 with its eight visible fields, or 400 with the
// one message of the first failed rule).
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_CURSO_EXTRACURRICULAR_H
#define QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_CURSO_EXTRACURRICULAR_H

#include "platform/web/app.h"

namespace qxb::controllers::solicitacao_curso_extracurricular {

// Registers the two routes on `app`, the list first. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::solicitacao_curso_extracurricular

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_CURSO_EXTRACURRICULAR_H
