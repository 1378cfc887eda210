// TServiceSolicitacaoAlteracaoCadastral: an employee's request to change registration data: the
// request with its column/value items and at most one supporting document, stored in one apply;
// the document and photo uploads; the menus and fields the payroll system lets the portal offer;
// the list of requests and the items of one.
#ifndef QXB_API_SERVICES_SERVICES_SOLICITACAO_ALTERACAO_CADASTRAL_H
#define QXB_API_SERVICES_SERVICES_SOLICITACAO_ALTERACAO_CADASTRAL_H

#include <string>
#include <string_view>

#include "api/providers/Providers.Types.Alteracao.Cadastral.h"
#include "api/services/Services.Solicitacao.Base.h"

namespace qxb {

// The request takes the shared road of every request kind only for its fill (protocol id, request
// time, status); it has no checks, deadline, manager or e-mail. Its ids come from
// GEN_SOLICITACAO_ALT_CAD, its items' from one step of
// GEN_SOLICITACAO_ALT_CAD_REG that reserves a block (the items get the block's ids from the
// highest down, in their order), the document's and the photo's from their own generators.
// Whatever the client sends for the server-filled columns and the document's PDF is discarded.
// One request thread, like every service.
class TServiceSolicitacaoAlteracaoCadastral : public TServiceSolicitacaoBase {
 public:
  TServiceSolicitacaoAlteracaoCadastral();

  // The ten switches of the portal's menus, in their fixed order. Database errors raise.
  web::Json GetMenus();
  // The configured fields of the form `AForm` (a FORMS code) that are columns of its table and
  // not computed, in the table's column order: "campo", "exibir", "tamanho", "obrigatorio".
  web::Json GetCamposMenu(const std::string& AForm);
  // The items ("id", "coluna", "valor") of the request `AId`; [] when there are none.
  web::Json GetAlteracoesBySolicitacao(const std::string& AId);

  // Stores the request of `AJSONObject` (a copy is appended) and writes `AStream` as its
  // document (turned into a PDF first when the document item says "is_image") or as its photo,
  // all in one transaction. Every failure, a rule exception or a bad picture included, is an
  // error message of the answer and leaves nothing stored, but a commit whose answer was lost
  // (db::CommitOutcomeUnknown), which passes: it may have stored it all. `AStream` is written to
  // the database from where it lies, never copied.
  ResponsePtr UploadDocumento(const web::Json& AJSONObject, std::string_view AStream);
  ResponsePtr UploadFoto(const web::Json& AJSONObject, std::string_view AStream);

  // The append of a request, with each document item's "pdf" (any letter case) dropped before
  // it is loaded: the server writes the document, so nothing a client sends there is read, not
  // even to be refused as bad Base64.
  ResponsePtr Append(std::optional<web::Json> AJSON, const Callback& ACallback = nullptr) override;

 protected:
  // The request's id, inside the shared fill.
  void PreencherPadroes() override;
  // On insert: the shared fill, then the ids of the details. Raises
  // "Só é permitido incluir um arquivo por vez!" for more than one document item and
  // "Informe o tipo de documento!" for one without its type.
  void ValidateRecord(db::Query& AQuery, ResponsePtr& AResponse) override;
  // Every new document row starts as "not a picture".
  void qryDocumentosAfterInsert(db::Query& ADataSet);

 private:
  void GerarIdsAlteracoes();
  void GerarIdDocumento();
  bool ExibirMenu(TMenuAlteracaoCadastral AMenu);
  bool ExibirCampo(TMenuAlteracaoCadastral AMenu, const std::string& ACampo);
  static std::string GerarHashArquivo(std::string_view AStream);
  static std::string GerarPDF(std::string_view AStream);
  void GravarDocumento(std::string_view AStream);
  void GravarFoto(std::string_view AStream);
  // Steps of both uploads around `AGravar`, the write of the file.
  ResponsePtr Upload(const web::Json& AJSONObject,
                     void (TServiceSolicitacaoAlteracaoCadastral::*AGravar)(std::string_view),
                     std::string_view AStream);
  int64_t NextValue(const std::string& AGenerator, int AIncrement);

  db::Query& qryAlteracoes;
  db::Query& qryDocumentos;
  db::SchemaAdapter& SchemaAdapter;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_SOLICITACAO_ALTERACAO_CADASTRAL_H
