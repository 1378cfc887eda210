/*
 * Binds the extracurricular-course path with its ":id" segment to the record handler that
 * RecordRoute builds for this service.
 */
#include "api/controllers/Controllers.Formacao.Curso.Extracurricular.h"

#include "api/controllers/lookup_routes.h"
#include "api/services/Services.Formacao.Curso.Extracurricular.h"

namespace qxb::controllers::formacao_curso_extracurricular {

void Registry(web::App& app) {
  app.Get("/formacoes/cursos/extracurriculares/:id",
          RecordRoute<TServiceFormacaoCursoExtracurricular>());
}

}  // namespace qxb::controllers::formacao_curso_extracurricular
