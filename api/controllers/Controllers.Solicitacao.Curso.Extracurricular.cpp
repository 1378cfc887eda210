/*
 * Registers the list and POST routes of extracurricular-course requests in one call. Created makes
 * a successful POST answer 201 with the record RegistroGravado returns.
 */
#include "api/controllers/Controllers.Solicitacao.Curso.Extracurricular.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Solicitacao.Curso.Extracurricular.h"

namespace qxb::controllers::solicitacao_curso_extracurricular {

void Registry(web::App& app) {
  RequestRoutes<TServiceSolicitacaoCursoExtracurricular>(
      app, "/solicitacoes/cursos/extracurriculares", AppendAnswer::Created);
}

}  // namespace qxb::controllers::solicitacao_curso_extracurricular
