/*
 * Reads a worker's time-sheet days with their adjustment requests and occurrences, and finds the
 * open reference whose attendance window holds a date. The day query is the master of two detail
 * queries, linked from its CODIGO to their CODPONTO. GetPontos opens the master first, reopens
 * both details, and then serializes the master with the details nested. GetPontos and
 * GetReferencia append conditions and ordering to the constructor's text before binding, since
 * their date parameters exist only in the appended lines.
 */
#include "api/services/Services.Manutencao.Ponto.h"

#include "api/services/read_helpers.h"
#include "platform/serialize/dataset_json.h"

namespace qxb {

using services::declare_fields;
using services::parse_portal_date;
using services::required_key;

TServiceManutencaoPonto::TServiceManutencaoPonto()
    : qryManutencaoPonto(DeclareQuery("qryManutencaoPonto")),
      qryAlteracoes(DeclareQuery("qryAlteracoes")),
      qryOcorrencias(DeclareQuery("qryOcorrencias")),
      qryReferencia(DeclareQuery("qryReferencia")) {
  // The text ends in the where clause on :empresa and :registro, which GetPontos extends. Because
  // p.registro is tested there, the left join to ponto acts as an inner one, and a company with no
  // days gives no rows.
  qryManutencaoPonto.SQL().SetText(
      "select p.CODIGO, p.DATA, p.ENTRADA1, p.SAIDA1, p.ENTRADA2, p.SAIDA2, p.ENTRADA3, p.SAIDA3,\n"
      "  p.ENTRADA4, p.SAIDA4, p.ENTRADA5, p.SAIDA5, t.NOME,\n"
      "  coalesce(t.ptonumcartao, t.registro) as MATRICULA, t.CPF, e.IDENTIFICADOR,\n"
      "  e.nome as NOME_ENTIDADE\n"
      "from empresa e\n"
      "left join ponto p on p.empresa = e.codigo\n"
      "left join trabalhador t on t.empresa = p.empresa and t.registro = p.registro\n"
      "where e.codigo = :empresa and p.registro = :registro");
  declare_fields(qryManutencaoPonto, {{"CODIGO", db::ftInteger},
                                      {"DATA", db::ftDate},
                                      {"ENTRADA1", db::ftString, 5},
                                      {"SAIDA1", db::ftString, 5},
                                      {"ENTRADA2", db::ftString, 5},
                                      {"SAIDA2", db::ftString, 5},
                                      {"ENTRADA3", db::ftString, 5},
                                      {"SAIDA3", db::ftString, 5},
                                      {"ENTRADA4", db::ftString, 5},
                                      {"SAIDA4", db::ftString, 5},
                                      {"ENTRADA5", db::ftString, 5},
                                      {"SAIDA5", db::ftString, 5},
                                      {"NOME", db::ftString, 60},
                                      {"MATRICULA", db::ftString, 15},
                                      {"CPF", db::ftString, 11},
                                      {"IDENTIFICADOR", db::ftString, 18},
                                      {"NOME_ENTIDADE", db::ftString, 60}});
  // CODIGO is the day's key and the value that the details match against their CODPONTO.
  qryManutencaoPonto.FieldByName("CODIGO").SetProviderFlags(db::pfInUpdate | db::pfInWhere |
                                                            db::pfInKey);

  // The details read only the rows of the day they are shown for (:CODIGO is the master's).
  qryAlteracoes.SQL().SetText(
      "select a.ID, a.CODPONTO, a.TIPO, a.DATA_HORA, a.MOTIVO, a.STATUS, a.DATA_LANCAMENTO,\n"
      "  a.DATA_ANALISE, a.OBS_ANALISE\n"
      "from ponto_trab_alteracao a\n"
      "where a.codponto = :CODIGO\n"
      "order by a.id");
  declare_fields(qryAlteracoes, {{"ID", db::ftInteger},
                                 {"CODPONTO", db::ftInteger},
                                 {"TIPO", db::ftInteger},
                                 {"DATA_HORA", db::ftTimeStamp},
                                 {"MOTIVO", db::ftString, 150},
                                 {"STATUS", db::ftString, 1},
                                 {"DATA_LANCAMENTO", db::ftTimeStamp},
                                 {"DATA_ANALISE", db::ftTimeStamp},
                                 {"OBS_ANALISE", db::ftString, 512}});
  qryAlteracoes.FieldByName("ID").SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey);
  // Ties adjustments to the day query by matching the master's CODIGO to this query's CODPONTO.
  qryAlteracoes.SetMasterSource(&qryManutencaoPonto, "CODIGO", "CODPONTO");

  // Launched occurrences without an assigned one of the same type on the day, then the
  // assigned ones.
  qryOcorrencias.SQL().SetText(
      "select pto.id as OCORRENCIA_ID, pto.CODPONTO, pto.TIPO_OCORRENCIA, pto.STATUS,\n"
      "  pto.DATA_LANCAMENTO, pto.DATA_ANALISE, pto.OBS_ANALISE,\n"
      "  cast('' as varchar(1)) as INSERIDO_MANUAL, o.nome as OCORRENCIA\n"
      "from ponto_trab_ocorrencia pto\n"
      "left join ponto_tipo_ocorrencia pto_conf on pto_conf.ponto_id = pto.codponto\n"
      "  and pto_conf.tipo_ocorrencia_id = pto.tipo_ocorrencia\n"
      "left join tipo_ocorrencia o on o.id = pto.tipo_ocorrencia\n"
      "where pto_conf.id is null and pto.codponto = :CODIGO\n"
      "union all\n"
      "select pto_conf.id, pto_conf.ponto_id, pto_conf.tipo_ocorrencia_id, 'A', null, null,\n"
      "  null, pto_conf.inserido_manual, o.nome\n"
      "from ponto_tipo_ocorrencia pto_conf\n"
      "left join tipo_ocorrencia o on o.id = pto_conf.tipo_ocorrencia_id\n"
      "where pto_conf.ponto_id = :CODIGO");
  // OCORRENCIA_ID holds a ponto_trab_ocorrencia id for launched rows and a ponto_tipo_ocorrencia
  // id for assigned ones. Only assigned rows carry INSERIDO_MANUAL; launched rows give an empty
  // string.
  declare_fields(qryOcorrencias, {{"OCORRENCIA_ID", db::ftInteger},
                                  {"CODPONTO", db::ftInteger},
                                  {"TIPO_OCORRENCIA", db::ftInteger},
                                  {"STATUS", db::ftString, 1},
                                  {"DATA_LANCAMENTO", db::ftTimeStamp},
                                  {"DATA_ANALISE", db::ftTimeStamp},
                                  {"OBS_ANALISE", db::ftString, 512},
                                  {"INSERIDO_MANUAL", db::ftString, 1},
                                  {"OCORRENCIA", db::ftString, 60}});
  qryOcorrencias.SetMasterSource(&qryManutencaoPonto, "CODIGO", "CODPONTO");

  // There is no where clause here; GetReferencia appends the conditions and the ordering.
  qryReferencia.SQL().SetText(
      "select r.MES, r.ANO, r.PRIMEIRO_DIA_FREQ, r.ULTIMO_DIA_FREQ\n"
      "from referencia r");
  declare_fields(qryReferencia, {{"MES", db::ftString, 2},
                                 {"ANO", db::ftString, 4},
                                 {"PRIMEIRO_DIA_FREQ", db::ftDate},
                                 {"ULTIMO_DIA_FREQ", db::ftDate}});
}

web::Json TServiceManutencaoPonto::GetPontos(TQueryParams& AParams) {
  qryManutencaoPonto.Close();
  // A range needs both keys, and either one alone is ignored; when the range and "data" are both
  // given, both conditions apply.
  const bool range = AParams.count("data_inicial") != 0 && AParams.count("data_final") != 0;
  const bool day = AParams.count("data") != 0;
  if (range) {
    // The range compares only the date part of p.data, while the single-day filter compares p.data
    // as stored.
    qryManutencaoPonto.SQL().Add(" and cast(p.data as date) between :data_inicial and :data_final");
  }
  if (day) qryManutencaoPonto.SQL().Add(" and p.data = :data");
  // The ordering must be the last line added, after every condition.
  qryManutencaoPonto.SQL().Add("order by p.data asc ");
  qryManutencaoPonto.ParamByName("empresa").SetValue(required_key(AParams, "empresa"));
  qryManutencaoPonto.ParamByName("registro").SetValue(required_key(AParams, "registro"));
  if (range) {
    // Using at is enough here because the keys' presence was checked above; each date is parsed in
    // the portal's format.
    qryManutencaoPonto.ParamByName("data_inicial")
        .SetValue(parse_portal_date(AParams.at("data_inicial")));
    qryManutencaoPonto.ParamByName("data_final")
        .SetValue(parse_portal_date(AParams.at("data_final")));
  }
  if (day) qryManutencaoPonto.ParamByName("data").SetValue(parse_portal_date(AParams.at("data")));
  qryManutencaoPonto.Open();
  // The details reopen after the master so they read from its current day; closing them first
  // drops the rows of an earlier open.
  qryAlteracoes.Close();
  qryAlteracoes.Open();
  qryOcorrencias.Close();
  qryOcorrencias.Open();
  return serialize::to_json_array(qryManutencaoPonto);
}

web::Json TServiceManutencaoPonto::GetReferencia(TQueryParams& AParams) {
  qryReferencia.Close();
  // Keeps only references in situation 0 whose attendance window holds the date, latest window
  // first, so to_json_object answers the one starting later when two windows hold the date.
  qryReferencia.SQL().Add(
      "where r.empresa = :empresa and r.situacao = 0\n"
      "  and cast(:data as date) between r.primeiro_dia_freq and r.ultimo_dia_freq\n"
      "order by r.primeiro_dia_freq desc");
  qryReferencia.ParamByName("empresa").SetValue(required_key(AParams, "empresa"));
  qryReferencia.ParamByName("data").SetValue(parse_portal_date(required_key(AParams, "data")));
  qryReferencia.Open();
  return serialize::to_json_object(qryReferencia);
}

}  // namespace qxb
