/*
 * Reads a person's and a contract's data for the portal and the request services. The three
 * declared queries (companies, contracts, worker record) belong to the service: each method closes
 * its query, binds it, reopens it and hands it out, so the next call replaces the rows an earlier
 * caller was given. The other reads run on a fresh query through run_query or query_rows, with
 * parameters set by binder from a name-to-value map. FirstText serves the single values; the
 * yes/no tests compare its text with kSim or a fixed code, and Validar gathers five of them for
 * one CPF.
 */
#include "api/services/Services.Trabalhador.h"

#include <cstdint>

#include "api/services/Services.Conta.Bancaria.h"
#include "api/services/read_helpers.h"
#include "framework/utils/SimNao.Types.h"
#include "platform/rtl/text.h"

namespace qxb {

using services::declare_fields;
using services::query_rows;
using services::run_query;

namespace {

// The stored text of the yes flag, computed once; IsAposentado, IsPensionista and
// PermiteMarcarPonto compare column text with it exactly, so any other text reads as no.
const std::string kSim = TSimNaoHelper::ToChar(TSimNao::Sim);

// Binds every entry of `params` to the parameter of its name.
std::function<void(db::Query&)> binder(TQueryParams params) {
  // The map is moved into the lambda, which owns its copy and stays valid after binder returns,
  // when run_query calls it later.
  return [params = std::move(params)](db::Query& query) {
    for (const auto& [name, value] : params) query.ParamByName(name).SetValue(value);
  };
}

// The contract's key, company plus registration, under the parameter names EMPRESA and REGISTRO
// that every per-contract statement here uses.
TQueryParams contract(const std::string& AEmpresa, const std::string& ARegistro) {
  return {{"EMPRESA", AEmpresa}, {"REGISTRO", ARegistro}};
}

// The picture's bytes as stored, whatever the column's kind.
std::string picture_bytes(const db::Field& field) {
  // A binary column yields its raw bytes; any other kind goes through its text form, so a picture
  // held in a text column still comes back as a string.
  const db::Value& value = field.AsValue();
  if (value.kind() == db::Value::Kind::Bytes) return value.bytes().data;
  return value.as_string();
}

// The upper-case letter of the Latin-1 and Latin Extended-A small letters; others unchanged.
uint32_t upper_code(uint32_t code) {
  // ASCII a–z sit 0x20 above A–Z, e.g. 'g' 0x67 -> 'G' 0x47.
  if (code >= 'a' && code <= 'z') return code - 0x20;
  // Latin-1 small letters à–þ sit 0x20 above their capitals, e.g. ã U+00E3 -> Ã U+00C3; U+00F7,
  // the division sign, lies in the range but is no letter, so it is skipped.
  if (code >= 0xE0 && code <= 0xFE && code != 0xF7) return code - 0x20;
  // ÿ U+00FF has its capital Ÿ outside Latin-1, at U+0178.
  if (code == 0xFF) return 0x178;
  // In Latin Extended-A each capital and small letter are neighbours; which of the pair is odd
  // depends on the block, tested below.
  const bool odd = (code & 1) != 0;
  // Here the capital is even and the small letter odd, e.g. ā U+0101 -> Ā U+0100; an even code is
  // already a capital and returns as is. U+0138 and U+0149, which have no capital, lie outside
  // both ranges.
  if ((code >= 0x100 && code <= 0x137) || (code >= 0x14A && code <= 0x177)) {
    return odd ? code - 1 : code;
  }
  // Here the pairing is shifted by one: the capital is odd and the small letter even, e.g. ĺ
  // U+013A -> Ĺ U+0139, ž U+017E -> Ž U+017D.
  if ((code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E)) {
    return odd ? code : code - 1;
  }
  // Everything else, capitals, digits and code points above U+017E included, comes back unchanged.
  return code;
}

}  // namespace

// Walks the bytes once, decoding only the two-byte UTF-8 sequences upper_code can change. Every
// changed character keeps its encoded length (ASCII stays one byte, U+0080–U+017F two), so the
// output has the input's size and the reserve is exact.
std::string upper_case_accented(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Two-byte sequences hold every letter upper_code changes; anything else is copied.
    if (lead >= 0xC2 && lead <= 0xC5 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      // Leads 0xC2–0xC5 cover U+0080–U+017F, the span upper_code touches. Worked: "ã" is C3 A3, so
      // (0x03 << 6) | 0x23 = 0xE3; upper_code gives 0xC3, and append_utf8 writes C3 83, "Ã".
      const uint32_t code = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      text::append_utf8(upper_code(code), out);
      i += 2;
    } else {
      // ASCII bytes go through upper_code; any other byte (a lead of a longer sequence, a
      // continuation byte, or a lead cut off at the end) is copied unchanged, one at a time, so
      // characters outside the span pass through intact.
      out += lead < 0x80 ? static_cast<char>(upper_code(lead)) : text[i];
      ++i;
    }
  }
  return out;
}

// The three queries are declared on the service and bound to the reference members before the body
// runs; the body then sets each statement and its fields while they are still closed.
TServiceTrabalhador::TServiceTrabalhador()
    : qryEmpresas(DeclareQuery("qryEmpresas")),
      qryContratos(DeclareQuery("qryContratos")),
      qryTrabalhador(DeclareQuery("qryTrabalhador")) {
  // The group by collapses a person's several contracts in one company into one row per company.
  qryEmpresas.SQL().SetText(
      "select t.EMPRESA, e.NOME as NOME_EMPRESA\n"
      "from trabalhador t\n"
      "inner join empresa e on t.empresa = e.codigo\n"
      "where t.cpf = :cpf\n"
      "group by t.empresa, e.nome");
  declare_fields(qryEmpresas, {{"EMPRESA", db::ftString, 3}, {"NOME_EMPRESA", db::ftString, 60}});

  // Left joins keep a contract whose position, division, subdivision or company is missing, with
  // those names null. MATCON joins matricula and contrato with a dash, e.g. "1234" and "2" ->
  // "1234-2".
  qryContratos.SQL().SetText(
      "select t.EMPRESA, t.matricula || '-' || t.contrato as MATCON, t.DTADMISSAO, t.DTDEMISSAO,\n"
      "  t.REGISTRO, c.nome as NOMECARGO, t.NOME, d.nome as DIVISAO, s.nome as SUBDIVISAO,\n"
      "  e.nome as NOME_ENTIDADE\n"
      "from trabalhador t\n"
      "left join cargos c on c.codigo = t.cargoatual and c.empresa = t.empresa\n"
      "left join divisao d on d.codigo = t.divisao and d.empresa = t.empresa\n"
      "left join subdivisao s on s.codigo = t.subdivisao and s.empresa = t.empresa\n"
      "left join empresa e on e.codigo = t.empresa\n"
      "where t.cpf = :cpf");
  declare_fields(qryContratos, {{"EMPRESA", db::ftString, 3},
                                {"MATCON", db::ftString, 18},
                                {"DTADMISSAO", db::ftDate},
                                {"DTDEMISSAO", db::ftDate},
                                {"REGISTRO", db::ftString, 6},
                                {"NOMECARGO", db::ftString, 60},
                                {"NOME", db::ftString, 60},
                                {"DIVISAO", db::ftString, 60},
                                {"SUBDIVISAO", db::ftString, 60},
                                {"NOME_ENTIDADE", db::ftString, 60}});

  // The statement has no where clause of its own; GetTrabalhador adds the contract filter.
  qryTrabalhador.SQL().SetText(
      "select T.NOME, T.SEXO, T.DTNASCIMENTO, T.INSTRUCAO, T.NOMEPAI, T.NOMEMAE, T.CEP,\n"
      "  T.ENDERECO, T.NUMERO, T.BAIRRO, T.COMPL, T.CIDADE, T.UF, T.TELEFONE, T.PIS, T.CPF,\n"
      "  T.RG, T.CTPS, T.SERIE, T.UFCTPS, T.CNH_DTEXPEDIDA, T.CNH_NUMERO, T.CNH_UF,\n"
      "  T.CNH_DTVALIDADE, T.ELEITOR, T.ZONAELEITORAL, T.SECAOELEITORAL, T.RESERVISTA,\n"
      "  T.DTEMISSAOCTPS, T.RGORGAOEMISSOR, T.UFRG, T.RN_CIDADE, T.RN_UF, T.DTRG,\n"
      "  T.CATEGORIA_RESERVISTA, T.COROLHOS, T.CORCABELOS, T.CUTIS, T.DEFICIENCIAFISICA,\n"
      "  T.ALERGIAMEDICAMENTOS, T.ALTURA, T.PESO, T.TIPOSANGUE, T.DOADOR,\n"
      "  T.RN_REGISTRO_NASCIMENTO, T.RN_LIVRO, T.RN_FOLHA, T.CELULAR, T.CNH_CATEGORIA,\n"
      "  T.DEFICIENCIARAIS, T.EMAIL, T.CPF_PAI, T.CPF_MAE, T.DOCUMENTO_NUMERO,\n"
      "  T.DOCUMENTO_TIPO, T.DOCUMENTO_UF, T.REGISTRO_UNICO_CARTORIO, T.UFELEITOR, T.RACA,\n"
      "  T.SMA_LOCAL_FISICO, T.RAMAL, T.EMAIL_PESSOAL, T.TELEFONE_COMERCIAL,\n"
      "  R.NOME as DESCRICAO_RACA, I.NOME as DESCRICAO_INSTRUCAO\n"
      "from TRABALHADOR T\n"
      "left join RACACOR R on R.CODIGO = T.RACA\n"
      "left join INSTRUCAO I on I.CODIGO = T.INSTRUCAO");
  declare_fields(qryTrabalhador, {{"NOME", db::ftString, 60},
                                  {"SEXO", db::ftFixedChar, 1},
                                  {"DTNASCIMENTO", db::ftDate},
                                  {"INSTRUCAO", db::ftFixedChar, 2},
                                  {"NOMEPAI", db::ftString, 60},
                                  {"NOMEMAE", db::ftString, 60},
                                  {"CEP", db::ftString, 8},
                                  {"ENDERECO", db::ftString, 70},
                                  {"NUMERO", db::ftString, 10},
                                  {"BAIRRO", db::ftString, 72},
                                  {"COMPL", db::ftString},
                                  {"CIDADE", db::ftString, 30},
                                  {"UF", db::ftString, 2},
                                  {"TELEFONE", db::ftString, 11},
                                  {"PIS", db::ftString, 11},
                                  {"CPF", db::ftString, 11},
                                  {"RG", db::ftString, 15},
                                  {"CTPS", db::ftString, 7},
                                  {"SERIE", db::ftString, 5},
                                  {"UFCTPS", db::ftString, 2},
                                  {"CNH_DTEXPEDIDA", db::ftDate},
                                  {"CNH_NUMERO", db::ftString, 14},
                                  {"CNH_UF", db::ftString, 2},
                                  {"CNH_DTVALIDADE", db::ftDate},
                                  {"ELEITOR", db::ftString, 13},
                                  {"ZONAELEITORAL", db::ftString, 3},
                                  {"SECAOELEITORAL", db::ftString, 5},
                                  {"RESERVISTA", db::ftString, 15},
                                  {"DTEMISSAOCTPS", db::ftDate},
                                  {"RGORGAOEMISSOR", db::ftString, 8},
                                  {"UFRG", db::ftString, 2},
                                  {"RN_CIDADE", db::ftString, 30},
                                  {"RN_UF", db::ftString, 2},
                                  {"DTRG", db::ftDate},
                                  {"CATEGORIA_RESERVISTA", db::ftString, 6},
                                  {"COROLHOS", db::ftString},
                                  {"CORCABELOS", db::ftString},
                                  {"CUTIS", db::ftString, 30},
                                  {"DEFICIENCIAFISICA", db::ftString, 60},
                                  {"ALERGIAMEDICAMENTOS", db::ftString, 90},
                                  {"ALTURA", db::ftFloat},
                                  {"PESO", db::ftFloat},
                                  {"TIPOSANGUE", db::ftString, 3},
                                  {"DOADOR", db::ftString, 1},
                                  {"RN_REGISTRO_NASCIMENTO", db::ftString, 15},
                                  {"RN_LIVRO", db::ftString, 10},
                                  {"RN_FOLHA", db::ftString, 10},
                                  {"CELULAR", db::ftString, 11},
                                  {"CNH_CATEGORIA", db::ftString, 5},
                                  {"DEFICIENCIARAIS", db::ftInteger},
                                  {"EMAIL", db::ftString, 60},
                                  {"CPF_PAI", db::ftString, 11},
                                  {"CPF_MAE", db::ftString, 11},
                                  {"DOCUMENTO_NUMERO", db::ftString, 15},
                                  {"DOCUMENTO_TIPO", db::ftString, 25},
                                  {"DOCUMENTO_UF", db::ftString, 2},
                                  {"REGISTRO_UNICO_CARTORIO", db::ftString, 32},
                                  {"UFELEITOR", db::ftString, 2},
                                  {"RACA", db::ftFixedChar, 1},
                                  {"SMA_LOCAL_FISICO", db::ftString, 100},
                                  {"RAMAL", db::ftString, 5},
                                  {"EMAIL_PESSOAL", db::ftString, 60},
                                  {"TELEFONE_COMERCIAL", db::ftString, 11},
                                  {"DESCRICAO_RACA", db::ftString, 60},
                                  {"DESCRICAO_INSTRUCAO", db::ftString, 150}});
  // RACA must be given when the record is written, while the two descriptions are read-only
  // because they come from the joined RACACOR and INSTRUCAO tables, not from TRABALHADOR.
  qryTrabalhador.FieldByName("RACA").SetRequired(true);
  qryTrabalhador.FieldByName("DESCRICAO_RACA").SetReadOnly(true);
  qryTrabalhador.FieldByName("DESCRICAO_INSTRUCAO").SetReadOnly(true);
}

// Closing first lets the new cpf take effect; the open query is returned and stays the service's,
// so a later call reopens it under the caller.
db::Query& TServiceTrabalhador::GetEmpresasByCPF(const std::string& ACPF) {
  qryEmpresas.Close();
  qryEmpresas.ParamByName("cpf").SetValue(ACPF);
  qryEmpresas.Open();
  return qryEmpresas;
}

db::Query& TServiceTrabalhador::GetContratosByCPF(const std::string& ACPF, TQueryParams& AParams) {
  qryContratos.Close();
  // The handler applies the request's conditions first; cpf is bound afterwards, on the query as
  // the handler left it.
  ParamsHandler().Query(qryContratos).QueryParams(AParams).HandlerParamsFields();
  qryContratos.ParamByName("cpf").SetValue(ACPF);
  qryContratos.Open();
  return qryContratos;
}

// The returned query stays open and owned by the service until its next use closes it.
db::Query& TServiceTrabalhador::GetTrabalhador(const std::string& AEmpresa,
                                               const std::string& ARegistro) {
  qryTrabalhador.Close();
  qryTrabalhador.SQL().Add("where T.EMPRESA = :EMPRESA and T.REGISTRO = :REGISTRO");
  qryTrabalhador.ParamByName("EMPRESA").SetValue(AEmpresa);
  qryTrabalhador.ParamByName("REGISTRO").SetValue(ARegistro);
  qryTrabalhador.Open();
  return qryTrabalhador;
}

web::Json TServiceTrabalhador::GetDependentes(const std::string& AEmpresa,
                                              const std::string& ARegistro) {
  // Yields an array of objects with the keys item and nome, lower-cased by query_rows.
  return query_rows(Connection(),
                    "select D.ITEM, D.NOME from DEPENDENTES D\n"
                    "where D.EMPRESA = :EMPRESA and D.REGISTRO = :REGISTRO",
                    binder(contract(AEmpresa, ARegistro)));
}

web::Json TServiceTrabalhador::GetContasBancarias(const std::string& AEmpresa,
                                                  const std::string& ARegistro) {
  // The ID column is whatever expression TServiceContaBancaria::kChaveConta holds, pasted into the
  // select as SQL text, so the key matches the one that service uses; the left join gives a null
  // bank name for an unknown BANCO code.
  return query_rows(Connection(),
                    std::string("select ") + TServiceContaBancaria::kChaveConta +
                        " as ID, B.NOME\n"
                        "from CONTASTRABALHADOR C\n"
                        "left join BANCOS B on B.CODIGO = C.BANCO\n"
                        "where C.EMPRESA = :EMPRESA and C.REGISTRO = :REGISTRO",
                    binder(contract(AEmpresa, ARegistro)));
}

// The curriculum lists filter by CPF, not by contract, so every contract of the person sees the
// same rows.
web::Json TServiceTrabalhador::GetEnsinosSuperiores(const std::string& ACPF) {
  return query_rows(Connection(),
                    "select T.ID, T.CURSO from TRABCURRICULO_ENS_SUPERIOR T where T.CPF = :CPF",
                    binder({{"CPF", ACPF}}));
}

web::Json TServiceTrabalhador::GetCursosExtracurriculares(const std::string& ACPF) {
  return query_rows(Connection(),
                    "select T.ID, T.CURSO from TRABCURRICULO_CURSO_EXTRA T where T.CPF = :CPF",
                    binder({{"CPF", ACPF}}));
}

web::Json TServiceTrabalhador::GetIdiomas(const std::string& ACPF) {
  // The inner join drops a language whose code has no entry in QXBCURRICULO_LINGUAS.
  return query_rows(Connection(),
                    "select T.ID, T.IDIOMA, I.NOME as DESCRICAO_IDIOMA\n"
                    "from TRABCURRICULO_IDIOMA T\n"
                    "inner join QXBCURRICULO_LINGUAS I on I.CODIGO = T.IDIOMA\n"
                    "where T.CPF = :CPF",
                    binder({{"CPF", ACPF}}));
}

web::Json TServiceTrabalhador::GetServicosAnteriores(const std::string& ACPF) {
  return query_rows(Connection(), "select E.ID, E.NOME from EMPREGO_ANTERIOR E where E.CPF = :CPF",
                    binder({{"CPF", ACPF}}));
}

// The person's picture is looked up first through the contract's CPF; only when there is none does
// the callback reopen the query on TRAB_FOTOS by the contract key. With several rows, the first is
// read.
std::string TServiceTrabalhador::GetFoto(const std::string& AEmpresa,
                                         const std::string& ARegistro) {
  std::string bytes;
  run_query(Connection(),
            "select P.FOTO from PESSOA_FOTOS P\n"
            "inner join TRABALHADOR T on T.CPF = P.CPF\n"
            "where T.EMPRESA = :EMPRESA and T.REGISTRO = :REGISTRO",
            binder(contract(AEmpresa, ARegistro)), [&](db::Query& query) {
              // No person's picture: the contract's own, on the same query and parameters.
              if (query.IsEmpty()) {
                query.Open(
                    "select A.FOTO from TRAB_FOTOS A\n"
                    "where A.EMPRESA = :EMPRESA and A.REGISTRO = :REGISTRO");
              }
              // Reached after either statement; when both are empty, bytes stays empty.
              if (!query.IsEmpty()) bytes = picture_bytes(query.FieldByName("FOTO"));
            });
  return bytes;
}

// Returns the flag text unchanged, unlike PermiteMarcarPonto, which tests it against kSim over
// every contract of a CPF.
std::string TServiceTrabalhador::VerificarPermitePonto(const std::string& AEmpresa,
                                                       const std::string& ARegistro) {
  return FirstText(
      "select T.PONTO_WEB_AUTORIZADO from TRABALHADOR T\n"
      "where T.EMPRESA = :EMPRESA and T.REGISTRO = :REGISTRO",
      contract(AEmpresa, ARegistro));
}

std::string TServiceTrabalhador::GetNome(const std::string& AEmpresa,
                                         const std::string& ARegistro) {
  // The name goes through upper_case_accented, e.g. "joão" -> "JOÃO"; an empty result from
  // FirstText stays empty.
  return upper_case_accented(
      FirstText("select NOME from TRABALHADOR where EMPRESA = :EMPRESA and REGISTRO = :REGISTRO",
                contract(AEmpresa, ARegistro)));
}

std::string TServiceTrabalhador::GetEmailResponsavel(const std::string& AEmpresa,
                                                     const std::string& ARegistro) {
  return GetDadoResponsavel(AEmpresa, ARegistro, "EMAIL");
}

std::string TServiceTrabalhador::GetRegistroResponsavel(const std::string& AEmpresa,
                                                        const std::string& ARegistro) {
  return GetDadoResponsavel(AEmpresa, ARegistro, "REGISTRO");
}

std::string TServiceTrabalhador::GetEmpresaResponsavel(const std::string& AEmpresa,
                                                       const std::string& ARegistro) {
  return GetDadoResponsavel(AEmpresa, ARegistro, "EMPRESA");
}

// Shared by the three responsible-manager getters: one statement reads all three columns and the
// caller picks one, so AFieldName must be EMPRESA, REGISTRO or EMAIL.
std::string TServiceTrabalhador::GetDadoResponsavel(const std::string& AEmpresa,
                                                    const std::string& ARegistro,
                                                    const std::string& AFieldName) {
  std::string value;
  // The manager is the worker named by the subdivision's EMPRESA and REGISTRO; because that join
  // is inner, a worker without a subdivision, or a subdivision naming no worker, yields no row.
  run_query(Connection(),
            "select TE.EMPRESA, TE.REGISTRO, TE.EMAIL\n"
            "from TRABALHADOR T\n"
            "left join SUBDIVISAO S on S.EMPRESA = T.EMPRESA and S.CODIGO = T.SUBDIVISAO\n"
            "inner join TRABALHADOR TE on TE.EMPRESA = S.EMPRESA and TE.REGISTRO = S.REGISTRO\n"
            "where T.EMPRESA = :EMPRESA and T.REGISTRO = :REGISTRO",
            binder(contract(AEmpresa, ARegistro)), [&](db::Query& query) {
              // Only the first row is read.
              if (!query.IsEmpty()) value = query.FieldByName(AFieldName).AsString();
            });
  return value;
}

bool TServiceTrabalhador::IsAgentePolitico(const std::string& AEmpresa,
                                           const std::string& ARegistro) {
  // The text is compared exactly, so any other form of the code, and the empty text of no row,
  // give false.
  return FirstText(
             "select T.CATSEFIP from TRABALHADOR T\n"
             "where EMPRESA = :EMPRESA and REGISTRO = :REGISTRO",
             contract(AEmpresa, ARegistro)) == "19";
}

bool TServiceTrabalhador::IsAposentado(const std::string& ACPF) {
  // The case expression turns each contract into 'S' or 'N', e.g. company type 3 with aposentado
  // 'S', or any aposentados row with a cause, gives 'S'; only the first row's value is compared
  // with kSim.
  return FirstText(
             "select case when (e.tipo = 3 and coalesce(t.aposentado, 'N') = 'S')\n"
             "  or a.causa is not null then 'S' else 'N' end as APOSENTADO\n"
             "from trabalhador t\n"
             "inner join empresa e on e.codigo = t.empresa\n"
             "left join aposentados a on a.empresa = t.empresa and a.registro = t.registro\n"
             "where t.cpf = :cpf",
             {{"cpf", ACPF}}) == kSim;
}

bool TServiceTrabalhador::IsPensionista(const std::string& ACPF) {
  // Reads pensionista from the first contract of the CPF only; no row gives '' and so false.
  return FirstText("select t.pensionista from trabalhador t where t.cpf = :cpf", {{"cpf", ACPF}}) ==
         kSim;
}

bool TServiceTrabalhador::ExisteCPF(const std::string& ACPF) {
  bool found = false;
  // Uses the found flag instead of the text, so existence does not depend on the column's value;
  // first 1 limits the read to one row.
  FirstText("select first 1 CPF from TRABALHADOR where CPF = :CPF", {{"CPF", ACPF}}, &found);
  return found;
}

bool TServiceTrabalhador::PossuiLicencaPremio(const std::string& ACPF) {
  // count(*) always returns one row, so the test rests on its text: "0" means no contract of the
  // CPF has a bond with LPLICENCAPREMIO 'S'; a contract without a matching VINCULO counts as 'N'
  // through coalesce.
  const std::string count = FirstText(
      "select count(*) from TRABALHADOR T\n"
      "left join VINCULO V on V.EMPRESA = T.EMPRESA and V.CODIGO = T.VINCULO\n"
      "where T.CPF = :CPF and coalesce(V.LPLICENCAPREMIO, 'N') = 'S'",
      {{"CPF", ACPF}});
  return count != "0";
}

// Unlike IsPensionista, every contract is looked at: any one whose flag equals kSim allows
// marking.
bool TServiceTrabalhador::PermiteMarcarPonto(const std::string& ACPF) {
  bool permite = false;
  run_query(Connection(), "select t.ponto_web_autorizado from trabalhador t where t.cpf = :cpf",
            binder({{"cpf", ACPF}}), [&](db::Query& query) {
              // The loop stops at the first match, e.g. flags N, S, N end at the second row; an
              // empty result leaves permite false.
              for (query.First(); !query.Eof() && !permite; query.Next()) {
                permite = query.Fields().front()->AsString() == kSim;
              }
            });
  return permite;
}

// Five independent reads, each its own query on the CPF; isValid false does not skip the others.
web::Json TServiceTrabalhador::Validar(const std::string& ACPF) {
  web::Json answer = web::Json::object();
  answer["isValid"] = ExisteCPF(ACPF);
  answer["licencaPremio"] = PossuiLicencaPremio(ACPF);
  answer["permiteMarcarPonto"] = PermiteMarcarPonto(ACPF);
  answer["isPensionista"] = IsPensionista(ACPF);
  answer["isAposentado"] = IsAposentado(ACPF);
  return answer;
}

// Both the found flag and the text come from the same opened query inside run_query; when found is
// null only the text is produced.
std::string TServiceTrabalhador::FirstText(const std::string& sql, const TQueryParams& params,
                                           bool* found) {
  std::string text;
  run_query(Connection(), sql, binder(params), [&](db::Query& query) {
    // The flag is written on every call, empty result or not, so the caller's initial value is
    // always overwritten.
    if (found != nullptr) *found = !query.IsEmpty();
    if (!query.IsEmpty()) text = query.Fields().front()->AsString();
  });
  return text;
}

}  // namespace qxb
