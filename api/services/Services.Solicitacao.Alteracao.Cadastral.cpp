/*
 * Implements the registration-change request: a master query on SOLICITACAO_ALT_CAD with two
 * detail queries, the items in SOLICITACAO_ALT_CAD_REG and the documents in
 * SOLICITACAO_ALT_CAD_DOC, each linked by the master's ID to its SOLICITACAO_ID and saved through
 * the base class's append. On insert, record validation runs the base fill, which sets the master
 * ID through PreencherPadroes, and then gives the details generator ids and that master ID. The
 * uploads run the same append with one extra write of the file, either an update of the document
 * row or an insert of a photo row, before the commit. The menu, field and item lookups are direct
 * queries on the connection and never touch the cached queries.
 */
#include "api/services/Services.Solicitacao.Alteracao.Cadastral.h"

#include <iterator>
#include <memory>
#include <stdexcept>

#include "api/providers/Providers.Gerador.PDF.h"
#include "api/services/read_helpers.h"
#include "framework/data/Generator.Factory.h"
#include "framework/response/Server.Response.h"
#include "framework/response/verdict.h"
#include "framework/utils/digest.h"
#include "framework/utils/text_utils.h"
#include "platform/db/error.h"
#include "platform/serialize/dataset_json.h"

namespace qxb {

namespace {

// The shared fill writes the protocol id, the request time and the status.
TSolicitacaoKind AlteracaoCadastral() {
  TSolicitacaoKind kind;
  kind.Tabela = "SOLICITACAO_ALT_CAD";
  kind.CampoProtocolo = "PROTOCOLO";
  kind.CampoEmpresa = "ENTIDADE";
  kind.CampoRegistro = "REGISTRO";
  kind.CampoDataSolicitacao = "DATA_SOLICITACAO";
  // The base fill sets each field listed here to pending, and here there is only SITUACAO.
  kind.CamposSituacao = {"SITUACAO"};
  return kind;
}

// The link of both details to the request.
constexpr const char* kMasterField = "ID";
// The detail selects' :ID parameter takes the master's ID field through this link.
constexpr const char* kDetailField = "SOLICITACAO_ID";

// Detaches a detail from its master for as long as it lives, so that every cached row is
// visible whatever its link value; the link comes back on every way out.
class UnlinkedDetail {
 public:
  // With the link cleared, navigation no longer follows the master's current row. The inserted
  // items and documents may carry any SOLICITACAO_ID until GerarIdsAlteracoes and GerarIdDocumento
  // write the real one.
  UnlinkedDetail(db::Query& detail, db::Query& master) : detail_(detail), master_(master) {
    detail_.SetMasterSource(nullptr, "");
  }
  // The link is restored from the same constants the constructor uses, so both details end bound
  // as they began.
  ~UnlinkedDetail() { detail_.SetMasterSource(&master_, kMasterField, kDetailField); }
  // A copy would restore the link a second time from another scope, so copying is deleted.
  UnlinkedDetail(const UnlinkedDetail&) = delete;
  UnlinkedDetail& operator=(const UnlinkedDetail&) = delete;

 private:
  db::Query& detail_;
  db::Query& master_;
};

// Puts the field in the generated update's SET and WHERE and marks it as the key. The field is
// returned so the caller can keep chaining calls on it.
db::Field& Key(db::Field& AField) {
  return AField.SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey);
}

}  // namespace

TServiceSolicitacaoAlteracaoCadastral::TServiceSolicitacaoAlteracaoCadastral()
    : TServiceSolicitacaoBase(AlteracaoCadastral()),
      qryAlteracoes(DeclareQuery("qryAlteracoes")),
      qryDocumentos(DeclareQuery("qryDocumentos")),
      SchemaAdapter(DeclareSchemaAdapter()) {
  qryCadastro.SQL().SetText(
      "select S.ID, S.PROTOCOLO, S.REGISTRO, S.ENTIDADE, S.DATA_SOLICITACAO, S.SITUACAO, "
      "S.FORM_ID\nfrom SOLICITACAO_ALT_CAD S");
  // Names the table that the generated insert and update statements write to.
  qryCadastro.Update().UpdateTableName = "SOLICITACAO_ALT_CAD";
  Key(qryCadastro.AddField("ID", db::ftInteger).SetOrigin("ID"));
  qryCadastro.AddField("PROTOCOLO", db::ftFixedChar, 32).SetOrigin("PROTOCOLO");
  qryCadastro.AddField("REGISTRO", db::ftString, 6).SetOrigin("REGISTRO");
  qryCadastro.AddField("ENTIDADE", db::ftString, 3).SetOrigin("ENTIDADE");
  qryCadastro.AddField("DATA_SOLICITACAO", db::ftTimeStamp).SetOrigin("DATA_SOLICITACAO");
  qryCadastro.AddField("SITUACAO", db::ftInteger).SetOrigin("SITUACAO");
  qryCadastro.AddField("FORM_ID", db::ftInteger).SetOrigin("FORM_ID");

  qryAlteracoes.SQL().SetText(
      "select ID, SOLICITACAO_ID, COLUNA, VALOR\nfrom SOLICITACAO_ALT_CAD_REG\n"
      "where SOLICITACAO_ID = :ID");
  qryAlteracoes.Update().UpdateTableName = "SOLICITACAO_ALT_CAD_REG";
  // The items' ID and SOLICITACAO_ID are hidden, while the document query keeps both visible.
  Key(qryAlteracoes.AddField("ID", db::ftInteger).SetOrigin("ID")).SetVisible(false);
  qryAlteracoes.AddField("SOLICITACAO_ID", db::ftInteger)
      .SetOrigin("SOLICITACAO_ID")
      .SetVisible(false);
  qryAlteracoes.AddField("COLUNA", db::ftString, 32).SetOrigin("COLUNA");
  qryAlteracoes.AddField("VALOR", db::ftString, 100).SetOrigin("VALOR");
  qryAlteracoes.SetMasterSource(&qryCadastro, kMasterField, kDetailField);

  qryDocumentos.SQL().SetText(
      "select ID, SOLICITACAO_ID, DOCUMENTOS_SELECIONADOS, NOMEARQ, HASHARQ, PDF, IDPDF_FS\n"
      "from SOLICITACAO_ALT_CAD_DOC\nwhere SOLICITACAO_ID = :ID");
  qryDocumentos.Update().UpdateTableName = "SOLICITACAO_ALT_CAD_DOC";
  Key(qryDocumentos.AddField("ID", db::ftInteger).SetOrigin("ID"));
  qryDocumentos.AddField("SOLICITACAO_ID", db::ftInteger).SetOrigin("SOLICITACAO_ID");
  qryDocumentos.AddField("DOCUMENTOS_SELECIONADOS", db::ftInteger)
      .SetOrigin("DOCUMENTOS_SELECIONADOS");
  qryDocumentos.AddField("NOMEARQ", db::ftString, 60).SetOrigin("NOMEARQ");
  qryDocumentos.AddField("HASHARQ", db::ftString, 32).SetOrigin("HASHARQ");
  qryDocumentos.AddField("PDF", db::ftBlob).SetOrigin("PDF");
  qryDocumentos.AddField("IDPDF_FS", db::ftInteger).SetOrigin("IDPDF_FS");
  // is_image is neither selected nor written. GravarDocumento reads it to decide whether the
  // upload is turned into a PDF.
  qryDocumentos.AddField("is_image", db::ftBoolean).SetKind(db::fkInternalCalc);
  qryDocumentos.SetMasterSource(&qryCadastro, kMasterField, kDetailField);
  // Sets is_image on every inserted document row, so the flag starts out false instead of null.
  qryDocumentos.AfterInsert = [this](db::Query& query) { qryDocumentosAfterInsert(query); };

  qryRecordCount.SQL().SetText(
      "select cast(count(S.ID) as bigint) as \"COUNT\" from SOLICITACAO_ALT_CAD S");
  // Only this select reads TEXTO_RESPOSTA. The master query has no field for it, so this service
  // never writes it.
  qryPesquisa.SQL().SetText(
      "select S.ID, S.PROTOCOLO, S.REGISTRO, S.ENTIDADE, S.DATA_SOLICITACAO, S.SITUACAO, "
      "S.FORM_ID, S.TEXTO_RESPOSTA\nfrom SOLICITACAO_ALT_CAD S");
}

ResponsePtr TServiceSolicitacaoAlteracaoCadastral::Append(std::optional<web::Json> AJSON,
                                                          const Callback& ACallback) {
  if (AJSON && AJSON->is_object()) {
    // The detail key of the documents, compared against each JSON key after that key is lowered.
    const std::string documentos = serialize::detail_key(qryDocumentos);
    for (auto items = AJSON->begin(); items != AJSON->end(); ++items) {
      // Only an array under the documents key is cleaned, and a member of any other shape is left
      // as it is.
      if (text::lower(items.key()) != documentos || !items->is_array()) continue;
      for (web::Json& item : *items) {
        if (!item.is_object()) continue;
        for (auto member = item.begin(); member != item.end();) {
          // erase returns the member after the removed one, so each member is checked once. For
          // example, {"PDF":"x","nomearq":"a"} keeps only "nomearq".
          member = text::lower(member.key()) == "pdf" ? item.erase(member) : std::next(member);
        }
      }
    }
  }
  // The cleaned JSON follows the plain append, with no file write.
  return TServiceSolicitacaoBase::Append(std::move(AJSON), ACallback);
}

void TServiceSolicitacaoAlteracaoCadastral::qryDocumentosAfterInsert(db::Query& ADataSet) {
  ADataSet.FieldByName("is_image").SetValue(db::Value(false));
}

void TServiceSolicitacaoAlteracaoCadastral::ValidateRecord(db::Query& AQuery,
                                                           ResponsePtr& AResponse) {
  TServiceSolicitacaoBase::ValidateRecord(AQuery, AResponse);
  // On an edit the details keep their ids. By this point the base fill has already set the new
  // master ID that the details copy.
  if (State() != db::dsInsert) return;
  GerarIdsAlteracoes();
  GerarIdDocumento();
}

void TServiceSolicitacaoAlteracaoCadastral::PreencherPadroes() {
  // One step of the request generator, taken inside the base fill's Edit/Post of the master row.
  qryCadastro.FieldByName("ID").SetValue(NextValue("GEN_SOLICITACAO_ALT_CAD", 1));
}

int64_t TServiceSolicitacaoAlteracaoCadastral::NextValue(const std::string& AGenerator,
                                                         int AIncrement) {
  // Each call goes to the generator factory instance of this service's connection.
  return TGenIdFactory::GetInstance(&Connection())->Generator(AGenerator)->NextValue(AIncrement);
}

void TServiceSolicitacaoAlteracaoCadastral::GerarIdsAlteracoes() {
  const UnlinkedDetail unlinked(qryAlteracoes, qryCadastro);
  if (qryAlteracoes.IsEmpty()) return;
  // A single step reserves the whole block. For three items and a generator at 100, the step
  // returns 103, and the items get 103, 102 and 101 in cursor order.
  int64_t id = NextValue("GEN_SOLICITACAO_ALT_CAD_REG", qryAlteracoes.RecordCount());
  // Read once before the loop, because the master cursor does not move while the items are walked.
  const db::Value request = qryCadastro.FieldByName("ID").AsValue();
  for (qryAlteracoes.First(); !qryAlteracoes.Eof(); qryAlteracoes.Next()) {
    // Every row is rewritten, so any ID or SOLICITACAO_ID the client sent is replaced.
    qryAlteracoes.Edit();
    qryAlteracoes.FieldByName("ID").SetValue(id--);
    qryAlteracoes.FieldByName("SOLICITACAO_ID").SetValue(request);
    qryAlteracoes.Post();
  }
}

void TServiceSolicitacaoAlteracaoCadastral::GerarIdDocumento() {
  const UnlinkedDetail unlinked(qryDocumentos, qryCadastro);
  if (qryDocumentos.IsEmpty()) return;
  // Counted with the link cleared, so two document rows fail here whatever SOLICITACAO_ID each was
  // sent with.
  if (qryDocumentos.RecordCount() > 1) {
    throw std::runtime_error("Só é permitido incluir um arquivo por vez!");
  }
  qryDocumentos.First();
  if (text::is_blank(qryDocumentos.FieldByName("DOCUMENTOS_SELECIONADOS").AsString())) {
    throw std::runtime_error("Informe o tipo de documento!");
  }
  qryDocumentos.Edit();
  // The row is inserted with an empty blob. On uploads the file arrives later, through
  // GravarDocumento's update in the same transaction.
  qryDocumentos.FieldByName("PDF").Clear();
  qryDocumentos.FieldByName("ID").SetValue(NextValue("GEN_SOLICITACAO_ALT_CAD_DOC", 1));
  qryDocumentos.FieldByName("SOLICITACAO_ID").SetValue(qryCadastro.FieldByName("ID").AsValue());
  qryDocumentos.Post();
}

bool TServiceSolicitacaoAlteracaoCadastral::ExibirMenu(TMenuAlteracaoCadastral AMenu) {
  // The answer is true when at least one field of the form's configuration is marked 'S'. It stays
  // false if the result callback never runs.
  bool shown = false;
  services::run_query(
      Connection(),
      "select count(A.ID) as TOTAL from ALT_CAD_CONFIG A where A.FORM = :FORM and "
      "A.EXIBIR = 'S' ",
      [&](db::Query& query) {
        query.ParamByName("FORM").SetValue(TMenuAlteracaoCadastralHelper::CodigoForm(AMenu));
      },
      [&](db::Query& query) { shown = query.FieldByName("TOTAL").AsLargeInt() > 0; });
  return shown;
}

bool TServiceSolicitacaoAlteracaoCadastral::ExibirCampo(TMenuAlteracaoCadastral AMenu,
                                                        const std::string& ACampo) {
  bool shown = false;
  services::run_query(
      Connection(),
      "select coalesce(EXIBIR, 'N') as EXIBIR from ALT_CAD_CONFIG where FORM = :FORM and "
      "CAMPO = :CAMPO",
      [&](db::Query& query) {
        query.ParamByName("FORM").SetValue(TMenuAlteracaoCadastralHelper::CodigoForm(AMenu));
        query.ParamByName("CAMPO").SetValue(ACampo);
      },
      [&](db::Query& query) {
        // With no configuration row the answer is false, and a null EXIBIR counts as 'N'.
        shown = !query.IsEmpty() && query.FieldByName("EXIBIR").AsString() == "S";
      });
  return shown;
}

web::Json TServiceSolicitacaoAlteracaoCadastral::GetMenus() {
  using M = TMenuAlteracaoCadastral;
  web::Json menus = web::Json::object();
  menus["dadosPessoais"] = ExibirMenu(M::dadosPessoais);
  menus["fotoCadastro"] = ExibirCampo(M::dadosPessoais, "FOTO");
  menus["documentosApresentados"] = ExibirCampo(M::dadosPessoais, "DOCUMENTOS_APRESENTADOS");
  menus["dependentes"] = ExibirMenu(M::dependentes);
  menus["ensinoSuperior"] = ExibirMenu(M::ensinoSuperior);
  menus["cursoExtra"] = ExibirMenu(M::cursoExtra);
  menus["idioma"] = ExibirMenu(M::idioma);
  menus["contaBancaria"] = ExibirMenu(M::contaBancaria);
  menus["tempoServicosAnteriores"] = ExibirMenu(M::tempoServicosAnteriores);
  // There is no configuration row for the history, so it is always offered.
  menus["historico"] = true;
  return menus;
}

web::Json TServiceSolicitacaoAlteracaoCadastral::GetCamposMenu(const std::string& AForm) {
  // The inner join on the table's columns drops configured fields that are not columns of the
  // form's table. OBRIGATORIO is 'S' for a NOT NULL column, and TAMANHO is the length declared in
  // the system tables.
  return services::query_rows(
      Connection(),
      "select A.CAMPO, A.EXIBIR, F.RDB$FIELD_LENGTH as TAMANHO,\n"
      "  case when R.RDB$NULL_FLAG = 1 then 'S' else 'N' end as OBRIGATORIO\n"
      "from ALT_CAD_CONFIG A\n"
      "inner join FORMS FO on FO.CODIGO = A.FORM\n"
      "inner join RDB$RELATION_FIELDS R on R.RDB$RELATION_NAME = FO.TABELA and "
      "R.RDB$FIELD_NAME = A.CAMPO\n"
      "left join RDB$FIELDS F on F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE\n"
      "left join RDB$TYPES T on T.RDB$TYPE = F.RDB$FIELD_TYPE\n"
      "where A.FORM = :FORM and T.RDB$FIELD_NAME = 'RDB$FIELD_TYPE' and "
      "F.RDB$COMPUTED_SOURCE is null\n"
      "order by R.RDB$FIELD_POSITION",
      [&](db::Query& query) { query.ParamByName("FORM").SetValue(AForm); });
}

web::Json TServiceSolicitacaoAlteracaoCadastral::GetAlteracoesBySolicitacao(
    const std::string& AId) {
  // The id is passed as a string and bound to the SOLICITACAO_ID parameter, and the rows come from
  // the stored items, not from qryAlteracoes.
  return services::query_rows(
      Connection(),
      "select S.ID, S.COLUNA, S.VALOR from SOLICITACAO_ALT_CAD_REG S where S.SOLICITACAO_ID = "
      ":SOLICITACAO_ID",
      [&](db::Query& query) { query.ParamByName("SOLICITACAO_ID").SetValue(AId); });
}

std::string TServiceSolicitacaoAlteracaoCadastral::GerarHashArquivo(std::string_view AStream) {
  // An MD5 in hexadecimal is 32 characters long, the width of HASHARQ.
  return md5_hex(AStream);
}

std::string TServiceSolicitacaoAlteracaoCadastral::GerarPDF(std::string_view AStream) {
  return TGeradorPDF().GerarByImage(AStream);
}

void TServiceSolicitacaoAlteracaoCadastral::GravarDocumento(std::string_view AStream) {
  // A request without a document item stores no file.
  if (qryDocumentos.IsEmpty()) return;
  // This reads the current document row, which GerarIdDocumento left on the only one. A null flag
  // counts as not a picture.
  const db::Value& is_image = qryDocumentos.FieldByName("is_image").AsValue();
  const bool picture = !is_image.is_null() && is_image.as_bool();
  // The statement runs on the request's connection, so it is inside the transaction that inserted
  // the row it updates by ID.
  db::Query statement(&Connection());
  statement.SQL().SetText(
      "update SOLICITACAO_ALT_CAD_DOC set HASHARQ = :HASHARQ, PDF = :PDF where ID = :ID");
  statement.ParamByName("HASHARQ").SetValue(GerarHashArquivo(AStream));
  statement.ParamByName("ID").SetValue(qryDocumentos.FieldByName("ID").AsValue());
  // The upload goes to the database from the request's body, never copied on the way.
  const std::string pdf = picture ? GerarPDF(AStream) : std::string();
  statement.ParamByName("PDF").SetValue(
      db::BorrowedBytes{picture ? std::string_view(pdf) : AStream});
  statement.ExecSQL();
}

void TServiceSolicitacaoAlteracaoCadastral::GravarFoto(std::string_view AStream) {
  db::Query statement(&Connection());
  statement.SQL().SetText(
      "insert into SOLICITACAO_ALT_CAD_FOTO (ID, SOLICITACAO_ID, FOTO) values (:ID, "
      ":SOLICITACAO_ID, :FOTO)");
  // Each photo upload inserts a new row linked to the master ID set by the fill.
  statement.ParamByName("ID").SetValue(NextValue("GEN_SOLICITACAO_ALT_CAD_FOTO", 1));
  statement.ParamByName("SOLICITACAO_ID").SetValue(qryCadastro.FieldByName("ID").AsValue());
  statement.ParamByName("FOTO").SetValue(db::BorrowedBytes{AStream});
  statement.ExecSQL();
}

ResponsePtr TServiceSolicitacaoAlteracaoCadastral::Upload(
    const web::Json& AJSONObject,
    void (TServiceSolicitacaoAlteracaoCadastral::*AGravar)(std::string_view),
    std::string_view AStream) {
  // Created before the try, so that the catch has a response to add the error to even when
  // AppendGravando throws.
  ResponsePtr response = TResponse::New();
  try {
    // The file goes in the request's own transaction, which starts once the worker's locks are
    // held: an upload waiting for another of the same worker holds no attachment meanwhile.
    response = AppendGravando(web::Json(AJSONObject), nullptr, [&] { (this->*AGravar)(AStream); });
  } catch (const db::CommitOutcomeUnknown&) {
    throw;  // the request may have been stored: a failure of the server, not a refusal
  } catch (const std::exception& e) {
    // Rolls back a transaction still open when the exception left, so that a refused upload stores
    // nothing.
    if (Connection().InTransaction()) Connection().Rollback();
    ThrowUnlessRefusal(e);
    response->AddError(e.what());
  }
  return response;
}

ResponsePtr TServiceSolicitacaoAlteracaoCadastral::UploadDocumento(const web::Json& AJSONObject,
                                                                   std::string_view AStream) {
  // Both uploads share Upload's transaction and error handling. Only the member function that
  // writes the file differs.
  return Upload(AJSONObject, &TServiceSolicitacaoAlteracaoCadastral::GravarDocumento, AStream);
}

ResponsePtr TServiceSolicitacaoAlteracaoCadastral::UploadFoto(const web::Json& AJSONObject,
                                                              std::string_view AStream) {
  return Upload(AJSONObject, &TServiceSolicitacaoAlteracaoCadastral::GravarFoto, AStream);
}

}  // namespace qxb
