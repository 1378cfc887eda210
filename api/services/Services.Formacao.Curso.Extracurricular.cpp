/*
 * Sets up the record query of one extracurricular course, with ID as its single key field.
 */
#include "api/services/Services.Formacao.Curso.Extracurricular.h"

namespace qxb {

TServiceFormacaoCursoExtracurricular::TServiceFormacaoCursoExtracurricular() {
  qryCadastro.SQL().SetText(
      "select T.ID, T.DATA_CONCLUSAO, T.CARGA_HORARIA, T.CURSO, T.INSTITUICAO\n"
      "from TRABCURRICULO_CURSO_EXTRA T");
  // ID is flagged as the key and is used in update and where clauses, so it must be present in
  // every row written.
  qryCadastro.AddField("ID", db::ftInteger)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryCadastro.AddField("DATA_CONCLUSAO", db::ftDate);
  qryCadastro.AddField("CARGA_HORARIA", db::ftInteger);
  qryCadastro.AddField("CURSO", db::ftString, 256);
  qryCadastro.AddField("INSTITUICAO", db::ftString, 60);
}

}  // namespace qxb
