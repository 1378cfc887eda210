/*
 * Serves the payslip screens. Four lists narrow the closed references released to the portal from
 * year to month, then reference code, then payment date. GetHolerite assembles one payslip as
 * JSON. The lists share kListingSource and open through OpenList, which passes each query and the
 * request's parameters to the params handler. The events, messages and salary-base sections read
 * SP_HOLERITE2, and the worker section reads its own join; all four go through ReferenceRows with
 * the same six keys. The company comes from TServiceEmpresa, the absences from qryAusencias, and
 * every named query is closed before reuse.
 */
#include "api/services/Services.Holerite.h"

#include <stdexcept>
#include <string>

#include "api/services/Services.Empresa.h"
#include "api/services/read_helpers.h"
#include "platform/serialize/dataset_json.h"

namespace qxb {

using services::declare_fields;
using services::required_key;

namespace {

// Closed references released to the portal; a type-6 reference is left out for a worker whose
// vacation bases were carried into it from an earlier reference.
const char* const kListingSource =
    "from REFERENCIA R\n"
    "inner join BASES B on R.CODIGO = B.REFERENCIA\n"
    "inner join TRABALHADOR T on T.EMPRESA = B.EMPRESA and T.REGISTRO = B.REGISTRO\n"
    "where R.ENCERRADO = 'S' and R.QXBWEB = 'S' and (R.TIPO <> '6' or not exists (\n"
    "  select 1 from BASES_FERIAS_GOZO BG where BG.REFERENCIA_POSTERIOR = R.CODIGO\n"
    "  and BG.EMPRESA_POSTERIOR = R.EMPRESA and BG.REGISTRO_POSTERIOR = T.REGISTRO))\n";

// Shared by the events, messages and salary-base sections, each selecting its own columns of H;
// ReferenceRows binds the six named parameters, and the four trailing arguments are fixed as
// written.
const char* const kHolerite =
    "SP_HOLERITE2(:EMPRESA, :ANO, :MES, :TIPOREFERENCIA, :DTPAGTO, :REGISTRO, 0, 'S', 'N', 'N') H";

// The three branches share sixteen columns. SEFIP movements are TIPO 1, with labels for leave,
// return and discharge; vacation and premium-leave enjoyment are TIPO 2, with start and end
// labels. A situation-3 movement counts when it is open-ended or overlaps the month; situations 2,
// 4 and 5 count only when they start in it. A vacation ends at the return date of a type-2
// cancellation when one exists, and other cancellation types drop it. Sorting column 1 descending
// puts every movement ahead of the enjoyment rows, whose first column is '1'.
const char* const kAusencias =
    "select cast(M.SITUACAO as varchar(1)) as SITUACAO, cast(M.RAIS as char(2)) as CAUSA,\n"
    "  cast(coalesce(S.CODIGO, M.RAIS) as varchar(2)) as SEFIPSAI,\n"
    "  cast(E.CODIGO as varchar(2)) as SEFIPENT, M.DTINI, M.DTFIM,\n"
    "  cast(coalesce(S.NOME, C.NOME) as varchar(180)) as NOMESAI,\n"
    "  cast(E.NOME as varchar(180)) as NOMEENT, cast(C.NOME as varchar(201)) as NOMECAUSA,\n"
    "  cast(M.REDUZIDO as integer) as CODIGO_REDUZIDO,\n"
    "  cast(SR.NOME as varchar(120)) as NOME_REDUZIDO, M.DTALTA, 1 as TIPO,\n"
    "  cast('Dt. Afastamento:' as varchar(20)) as AFAST, cast('Dt. Retorno:' as varchar(20)) as "
    "RET,\n"
    "  cast('Dt. Alta:' as varchar(20)) as ALTA\n"
    "from MOVTOSEFIP M\n"
    "left join CAUSAS C on C.CODIGO = M.RAIS\n"
    "left join CODMOVSEFIP S on S.ID = M.ID_SEFIP_SAI\n"
    "left join CODMOVSEFIP E on E.ID = M.ID_SEFIP_ENT\n"
    "left join SEFIPREDUZIDO SR on SR.EMPRESA = M.EMPRESA and SR.CODIGO = M.REDUZIDO\n"
    "where M.EMPRESA = :EMPRESA and M.REGISTRO = :REGISTRO\n"
    "  and (M.ID_SEFIP_SAI is not null or M.RAIS in ('97', '31', '99'))\n"
    "  and ((M.SITUACAO = '3' and (M.DTFIM is null\n"
    "      or M.DTINI between :PRIMEIRO_DIA and :ULTIMO_DIA\n"
    "      or (M.DTFIM > :PRIMEIRO_DIA and M.DTINI <= :ULTIMO_DIA)\n"
    "      or (M.DTFIM > :ULTIMO_DIA and M.DTINI <= :ULTIMO_DIA)))\n"
    "    or (M.SITUACAO in ('2', '4', '5') and M.DTINI between :PRIMEIRO_DIA and :ULTIMO_DIA))\n"
    "union all\n"
    "select '1', null, null, null, MF.GOZOINI, coalesce(CF.DTRETORNO, MF.GOZOFIM),\n"
    "  'Gozo de Férias'\n"
    "    || case when MF.PAGTODIAS > 0 then ' /Dias Pagto: ' || MF.PAGTODIAS else '' end\n"
    "    || case when MF.DIASABONO > 0 then ' /Dias Abono: ' || MF.DIASABONO else '' end\n"
    "    || case when MF.APENASABONO = 'S' then ' (Apenas Abono: Sim)'\n"
    "       else ' (Apenas Abono: Não)' end\n"
    "    || case when MF.APENASTERCO = 'S' then ' (Apenas 1/3: Sim)'\n"
    "       else ' (Apenas 1/3: Não)' end,\n"
    "  null, 'Período Aquisitivo: ' || extract(year from F.AQUISINI) || ' - '\n"
    "    || extract(year from F.AQUISFIM),\n"
    "  null, null, null, 2, 'Gozo Início:', 'Gozo Fim:', ''\n"
    "from MOVTOFERIAS MF\n"
    "left join FERIAS F on F.EMPRESA = MF.EMPRESA and F.REGISTRO = MF.REGISTRO\n"
    "  and F.ITEM = MF.FERIAS\n"
    "left join CANCELA_FERIAS CF on CF.EMPRESA = MF.EMPRESA and CF.REGISTRO = MF.REGISTRO\n"
    "  and CF.ITEMFERIAS = MF.ITEM and CF.FERIAS = MF.FERIAS\n"
    "where MF.EMPRESA = :EMPRESA and MF.REGISTRO = :REGISTRO\n"
    "  and (MF.GOZOINI between :PRIMEIRO_DIA and :ULTIMO_DIA\n"
    "    or coalesce(CF.DTRETORNO - 1, MF.GOZOFIM) between :PRIMEIRO_DIA and :ULTIMO_DIA)\n"
    "  and coalesce(CF.TIPO, 2) = 2\n"
    "union all\n"
    "select '1', null, null, null, ML.GOZOINI, ML.GOZOFIM,\n"
    "  'Gozo de Licença-Prêmio'\n"
    "    || case when ML.PAGTODIAS > 0 then ' /Dias Pagto: ' || ML.PAGTODIAS else '' end\n"
    "    || case when ML.DIASABONO > 0 then ' /Dias Abono: ' || ML.DIASABONO else '' end,\n"
    "  null, 'Período Aquisitivo: ' || extract(year from L.AQUISINI) || ' - '\n"
    "    || extract(year from L.AQUISFIM),\n"
    "  null, null, null, 2, 'Gozo Início:', 'Gozo Fim:', ''\n"
    "from MOVTOLICENCAPREMIO ML\n"
    "left join LICENCA_PREMIO L on L.EMPRESA = ML.EMPRESA and L.REGISTRO = ML.REGISTRO\n"
    "  and L.ITEM = ML.LICENCAPREMIO\n"
    "where ML.EMPRESA = :EMPRESA and ML.REGISTRO = :REGISTRO\n"
    "  and (ML.GOZOINI between :PRIMEIRO_DIA and :ULTIMO_DIA\n"
    "    or ML.GOZOFIM between :PRIMEIRO_DIA and :ULTIMO_DIA\n"
    "    or (ML.GOZOINI < :PRIMEIRO_DIA and ML.GOZOFIM > :ULTIMO_DIA))\n"
    "order by 1 desc, 5, 6";

// A decimal integer as the payroll's year and month are written; throws
// "'<value>' is not a valid integer value".
int integer_value(const std::string& value) {
  // Accepts one optional sign and then 1 to 9 digits, so std::stoi never sees spaces or trailing
  // text and cannot overflow an int (the largest value is 999999999). For example, "2024" gives
  // 2024 and "+07" gives 7, while "", "-" and "20a4" throw.
  const size_t start = !value.empty() && (value[0] == '-' || value[0] == '+') ? 1 : 0;
  bool valid = value.size() > start && value.size() - start <= 9;
  for (size_t i = start; valid && i < value.size(); ++i) {
    valid = value[i] >= '0' && value[i] <= '9';
  }
  if (!valid) throw std::invalid_argument("'" + value + "' is not a valid integer value");
  return std::stoi(value);
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Expects a month from 1 to 12, which GerarAusencias checks first: (2023, 2) gives 28, (2024, 2)
// gives 29 and (2024, 4) gives 30.
int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

TServiceHolerite::TServiceHolerite()
    : qryAnos(DeclareQuery("qryAnos")),
      qryMeses(DeclareQuery("qryMeses")),
      qryTipoFolha(DeclareQuery("qryTipoFolha")),
      qryDataPagamento(DeclareQuery("qryDataPagamento")),
      qryAusencias(DeclareQuery("qryAusencias")) {
  // Distinct plus group by yields each year once; the !filters marker follows the source's where
  // clause, where the handler places the "fields" conditions.
  qryAnos.SQL().SetText(std::string("select distinct R.ANO\n") + kListingSource +
                        "!filters\ngroup by R.ANO");
  declare_fields(qryAnos, {{"ANO", db::ftString, 4}});
  qryAnos.FieldByName("ANO").SetRequired(true);

  qryMeses.SQL().SetText(std::string("select distinct R.MES\n") + kListingSource +
                         "!filters\ngroup by R.MES");
  declare_fields(qryMeses, {{"MES", db::ftString, 2}});
  qryMeses.FieldByName("MES").SetRequired(true);

  // One row per reference code and type, merged by distinct alone; CODIGO is flagged as the key.
  qryTipoFolha.SQL().SetText(std::string("select distinct R.CODIGO, R.TIPO\n") + kListingSource +
                             "!filters");
  declare_fields(qryTipoFolha, {{"CODIGO", db::ftInteger}, {"TIPO", db::ftFixedChar, 1}});
  qryTipoFolha.FieldByName("CODIGO").SetRequired(true).SetProviderFlags(
      db::pfInUpdate | db::pfInWhere | db::pfInKey);

  // Reads REFERENCIA alone, without the BASES and TRABALHADOR joins of kListingSource and without
  // distinct, so a date shared by several references appears once for each of them.
  qryDataPagamento.SQL().SetText(
      "select R.DTPAGTO from REFERENCIA R\n"
      "where R.ENCERRADO = 'S' and\n"
      "R.QXBWEB = 'S'");
  declare_fields(qryDataPagamento, {{"DTPAGTO", db::ftDate}});

  qryAusencias.SQL().SetText(kAusencias);
  // Types and sizes follow the casts of the first branch of kAusencias; the enjoyment branches
  // fill the same positions, with nulls where they have no value.
  declare_fields(qryAusencias, {{"SITUACAO", db::ftString, 1},
                                {"CAUSA", db::ftFixedChar, 2},
                                {"SEFIPSAI", db::ftString, 2},
                                {"SEFIPENT", db::ftString, 2},
                                {"DTINI", db::ftDate},
                                {"DTFIM", db::ftDate},
                                {"NOMESAI", db::ftString, 180},
                                {"NOMEENT", db::ftString, 180},
                                {"NOMECAUSA", db::ftString, 201},
                                {"CODIGO_REDUZIDO", db::ftInteger},
                                {"NOME_REDUZIDO", db::ftString, 120},
                                {"DTALTA", db::ftDate},
                                {"TIPO", db::ftInteger},
                                {"AFAST", db::ftString, 20},
                                {"RET", db::ftString, 20},
                                {"ALTA", db::ftString, 20}});
}

// Closing first lets the handler change the text and parameters from "fields" before the query
// opens again; the open query stays owned by the service.
db::Query& TServiceHolerite::OpenList(db::Query& AQuery, TQueryParams& AParams) {
  AQuery.Close();
  return ParamsHandler().Query(AQuery).QueryParams(AParams).HandlerParamsFields().Open();
}

db::Query& TServiceHolerite::GetAnosCalculados(TQueryParams& AParams) {
  return OpenList(qryAnos, AParams);
}

db::Query& TServiceHolerite::GetMesesCalculados(TQueryParams& AParams) {
  return OpenList(qryMeses, AParams);
}

db::Query& TServiceHolerite::GetTipoFolha(TQueryParams& AParams) {
  return OpenList(qryTipoFolha, AParams);
}

db::Query& TServiceHolerite::GetDataPagamento(TQueryParams& AParams) {
  return OpenList(qryDataPagamento, AParams);
}

web::Json TServiceHolerite::GetHolerite(TQueryParams& AParams) {
  web::Json answer = web::Json::object();
  answer["empresa"] = GerarEmpresa(AParams);
  answer["trabalhador"] = GerarTrabalhador(AParams);
  answer["eventos"] = GerarEventos(AParams);
  answer["mensagens"] = GerarMensagens(AParams);
  answer["baseSalarios"] = GerarBaseSalarios(AParams);
  // Only this section parses "ano" and "mes" as numbers; the earlier sections bind them as
  // received.
  answer["ausencias"] = GerarAusencias(AParams);
  return answer;
}

web::Json TServiceHolerite::GerarEmpresa(TQueryParams& AParams) {
  // The company record comes from its own service, created on this request's context and read by
  // the "empresa" key.
  const auto empresa = TServiceBase::Create<TServiceEmpresa>(Context());
  return serialize::to_json_object(empresa->GetById(required_key(AParams, "empresa")));
}

// The binder sets all six parameters by name, so every SQL text passed here names all six.
web::Json TServiceHolerite::ReferenceRows(const std::string& sql, TQueryParams& AParams) {
  // Keys are read in the order their parameters are set, so the first missing one is reported.
  return services::query_rows(Connection(), sql, [&AParams](db::Query& query) {
    query.ParamByName("EMPRESA").SetValue(required_key(AParams, "empresa"));
    query.ParamByName("MES").SetValue(required_key(AParams, "mes"));
    query.ParamByName("ANO").SetValue(required_key(AParams, "ano"));
    query.ParamByName("TIPOREFERENCIA").SetValue(required_key(AParams, "tipo_folha"));
    query.ParamByName("REGISTRO").SetValue(required_key(AParams, "registro"));
    // Only the payment date is converted, from "yyyy-mm-dd"; the other five keys are bound as the
    // strings received.
    query.ParamByName("DTPAGTO").SetValue(
        services::parse_iso_date(required_key(AParams, "data_pagamento")));
  });
}

web::Json TServiceHolerite::GerarTrabalhador(TQueryParams& AParams) {
  web::Json rows = ReferenceRows(
      "select T.MATRICULA || '-' || T.CONTRATO as MATCON, T.NOME, T.DTADMISSAO, T.DTDEMISSAO,\n"
      "  B.REFSALARIAL, C.CBO, U.DEPDESPESA, U.NOMEUNIDADE, B.CARGO, C.NOME as NOMECARGO\n"
      "from REFERENCIA R\n"
      "left join BASES B on B.REFERENCIA = R.CODIGO\n"
      "left join TRABALHADOR T on T.EMPRESA = B.EMPRESA and T.REGISTRO = B.REGISTRO\n"
      "left join UNIDADE U on U.EMPRESA = B.EMPRESA and U.CODIGO = B.DEPDESPESA\n"
      "left join CARGOS C on C.EMPRESA = B.EMPRESA and C.CODIGO = B.CARGO\n"
      "where R.EMPRESA = :EMPRESA and R.MES = :MES and R.ANO = :ANO\n"
      "  and R.TIPO = :TIPOREFERENCIA and T.REGISTRO = :REGISTRO and R.DTPAGTO = :DTPAGTO",
      AParams);
  // When no reference matches, the answer is {}; when several rows match, only the first is
  // answered.
  return rows.empty() ? web::Json::object() : rows.front();
}

// SINAL is '+' for NATUREZA 'P' and '-' for every other value; events are sorted by NATUREZA
// descending, then by code and value.
web::Json TServiceHolerite::GerarEventos(TQueryParams& AParams) {
  return ReferenceRows(
      std::string("select H.EVENTO, H.NOMEEVENTO, H.NATUREZA, H.REFHOLLERITH, H.VALOR,\n"
                  "  case when H.NATUREZA = 'P' then '+' else '-' end SINAL\n"
                  "from ") +
          kHolerite + "\norder by H.REGISTRO, H.NATUREZA desc, H.EVENTO, H.VALOR",
      AParams);
}

// Distinct collapses the messages the procedure repeats on its rows; the answer is the first row
// or {}, as for the worker.
web::Json TServiceHolerite::GerarMensagens(TQueryParams& AParams) {
  web::Json rows = ReferenceRows(
      std::string("select distinct H.MSGCESTABASICA, H.MSG1, H.MSG2, H.MSG3, H.MSGNIVER\nfrom ") +
          kHolerite,
      AParams);
  return rows.empty() ? web::Json::object() : rows.front();
}

// Stays an array, unlike mensagens, even when distinct leaves a single row.
web::Json TServiceHolerite::GerarBaseSalarios(TQueryParams& AParams) {
  return ReferenceRows(
      std::string("select distinct H.VALORSALARIO, H.BASEINSS, H.BASEFGTS, H.VALORFGTS,\n"
                  "  H.BASEIRRF, H.TOTAL_PROVENTOS, H.TOTAL_DESCONTOS, H.LIQUIDO\nfrom ") +
          kHolerite,
      AParams);
}

web::Json TServiceHolerite::GerarAusencias(TQueryParams& AParams) {
  const std::string empresa = required_key(AParams, "empresa");
  const std::string registro = required_key(AParams, "registro");
  const int ano = integer_value(required_key(AParams, "ano"));
  const int mes = integer_value(required_key(AParams, "mes"));
  // The year must be 1 to 9999 and the month 1 to 12; for example, mes "13" throws here before any
  // query runs.
  if (ano < 1 || ano > 9999 || mes < 1 || mes > 12) {
    throw std::invalid_argument("Invalid argument to date encode");
  }
  // Closed before rebinding so the reopened query uses the new values.
  qryAusencias.Close();
  qryAusencias.ParamByName("EMPRESA").SetValue(empresa);
  qryAusencias.ParamByName("REGISTRO").SetValue(registro);
  // The month's first and last days bound the overlaps in kAusencias: ano 2024 with mes 2 gives
  // 2024-02-01 to 2024-02-29.
  qryAusencias.ParamByName("PRIMEIRO_DIA").SetValue(db::Date{ano, mes, 1});
  qryAusencias.ParamByName("ULTIMO_DIA").SetValue(db::Date{ano, mes, days_in_month(ano, mes)});
  qryAusencias.Open();
  return serialize::to_json_array(qryAusencias);
}

}  // namespace qxb
